// The factory data commands through the real pelto: the frames the PC gets back and the
// stores they change.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "diag/eng_diag_codes.h"
#include "harness.hpp"

using namespace phone;
using namespace pelto_test;

namespace {

constexpr const char* kDb = "/productinfo/engtest.db";
const std::string kTables =
    "CREATE TABLE str2int(id INTEGER PRIMARY KEY, groupid INTEGER, name VARCHAR(32), value "
    "INTEGER);"
    "CREATE TABLE str2str(id VARCHAR(32) PRIMARY KEY, value VARCHAR(32));";

void sql(const Root& root, const std::string& text) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(root.host(kDb).c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

// The rows of str2int as "name=value" in id order.
std::vector<std::string> int_rows(const Root& root) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(root.host(kDb).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, value FROM str2int ORDER BY id", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
        out.push_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) + "=" +
                      std::to_string(sqlite3_column_int(st, 1)));
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// Sends the request and a frame of the modem's after it: once the marker is at the modem,
// every answer to the request has been written.
Bytes answer_of(const PeltoPhone& phone, const Bytes& req, size_t n) {
    phone.pc_write(req);
    const Bytes marker = frame(message(0xFFFF, 0x99, 0xFF, "end"));
    phone.pc_write(marker);
    phone.modem->wait_received("diag", marker.size());
    return phone.pc_diag.read(n, Duration(n == 0 ? 200 : 10000));
}

TEST(KeyValue, FactoryModeSwitchStoresTheModeBesideOtherNames) {
    PeltoPhone phone(true, [](const Root& root) {
        sql(root, kTables + "INSERT INTO str2int VALUES(1, 3, 'result', 7);");
    });
    ASSERT_TRUE(phone.ready);
    const Bytes off = frame(message(3, 0x0D, 7, Bytes(1, '\0')));
    EXPECT_EQ(hex(answer_of(phone, off, 10)), hex(frame(message(3, 0x0D, 0, ""))));
    EXPECT_TRUE(phone.pelto->wait_line("should close the vser,gser when next reboot"));
    EXPECT_EQ(int_rows(phone.root), (std::vector<std::string>{"result=7", "engtestmode=0"}));
    EXPECT_EQ(phone.root.read_file("/productinfo/factorymode.file"), std::string("0\0", 2));

    const Bytes on = frame(message(4, 0x0D, 7, "\x01"));
    EXPECT_EQ(hex(answer_of(phone, on, 10)), hex(frame(message(4, 0x0D, 0, ""))));
    EXPECT_EQ(int_rows(phone.root), (std::vector<std::string>{"result=7", "engtestmode=1"}));
    EXPECT_EQ(phone.root.read_file("/productinfo/factorymode.file"), std::string("1\0", 2));

    const Bytes other = frame(message(5, 0x0D, 7, "\x02"));
    EXPECT_EQ(hex(answer_of(phone, other, 10)), hex(frame(message(5, 0x0D, 1, ""))));
    EXPECT_EQ(int_rows(phone.root), (std::vector<std::string>{"result=7", "engtestmode=1"}));
}

TEST(KeyValue, StoredIntegersComeInTheDatabasesOrder) {
    PeltoPhone phone(true, [](const Root& root) {
        sql(root, kTables +
                      "INSERT INTO str2int VALUES(1, 3, 'result', 7);"
                      "INSERT INTO str2int VALUES(2, 0, 'engtestmode', 1);");
    });
    ASSERT_TRUE(phone.ready);
    const Bytes want = frame(message(
        6, 0x0D, 26, Bytes("\x08\x03\x07result", 9) + Bytes("\x0D\x00\x01", 3) + "engtestmode"));
    EXPECT_EQ(hex(answer_of(phone, frame(message(6, 0x0D, 26, "")), want.size())), hex(want));
}

TEST(KeyValue, StoredIntegersOfAnEmptyTableReturnTheRequest) {
    PeltoPhone phone(true, [](const Root& root) { sql(root, kTables); });
    ASSERT_TRUE(phone.ready);
    const Bytes req = frame(message(7, 0x0D, 26, "ab"));
    EXPECT_EQ(hex(answer_of(phone, req, req.size())), hex(req));
    EXPECT_TRUE(phone.pelto->wait_line("ENG read sqlite table failed"));
}

}  // namespace
