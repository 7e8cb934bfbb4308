#include "factory/eng_sqlite.h"

#include <android/log.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "eng_pcclient.h"

namespace {

constexpr const char* kEngDb = "/productinfo/engtest.db";

struct db_closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct stmt_finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using db_ptr = std::unique_ptr<sqlite3, db_closer>;
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_finalizer>;

db_ptr open_db(const char* func) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open(kEngDb, &raw);
    db_ptr db(raw);
    if (rc != SQLITE_OK) {
        ENG_LOG("%s: open %s fail [%d:%s]\n", func, kEngDb, sqlite3_errcode(raw),
                sqlite3_errmsg(raw));
        return nullptr;
    }
    return db;
}

stmt_ptr prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return stmt_ptr(s);
}

}  // namespace

int eng_sqlite_create() {
    db_ptr db = open_db(__func__);
    if (!db) return -1;
    ::chmod(kEngDb, 0777);
    struct table {
        const char* name;
        const char* sql;
    };
    const table tables[] = {
        {"str2int",
         "CREATE TABLE str2int(id INTEGER PRIMARY KEY, groupid INTEGER, name VARCHAR(32), value "
         "INTEGER)"},
        {"str2str", "CREATE TABLE str2str(id VARCHAR(32) PRIMARY KEY, value VARCHAR(32))"},
    };
    int result = 0;
    for (const table& t : tables) {
        char* err = nullptr;
        if (sqlite3_exec(db.get(), t.sql, nullptr, nullptr, &err) != SQLITE_OK) {
            if (sqlite3_errcode(db.get()) == SQLITE_ERROR && err &&
                std::string_view(err).find("already exists") != std::string_view::npos) {
                ENG_LOG("%s: %s already exists\n", __func__, t.name);
            } else {
                ENG_LOG("%s: create table fail, errmsg=%s [%d:%s]\n", __func__, err ? err : "",
                        sqlite3_errcode(db.get()), sqlite3_errmsg(db.get()));
                result = -1;
            }
        }
        sqlite3_free(err);
    }
    return result;
}

int eng_sql_string2int_set(const char* name, int value) {
    db_ptr db = open_db(__func__);
    if (!db) return -1;
    stmt_ptr sel = prepare(db.get(), "SELECT value FROM str2int WHERE name = ?1");
    if (!sel) {
        ENG_LOG("%s: select table fail, errmsg=%s [%d:%s]\n", __func__, sqlite3_errmsg(db.get()),
                sqlite3_errcode(db.get()), sqlite3_errmsg(db.get()));
        return -1;
    }
    sqlite3_bind_text(sel.get(), 1, name, -1, SQLITE_TRANSIENT);
    const bool exists = sqlite3_step(sel.get()) == SQLITE_ROW;
    stmt_ptr st = prepare(
        db.get(), exists ? "UPDATE str2int SET value = ?2 WHERE name = ?1"
                         : "INSERT INTO str2int(id, groupid, name, value) VALUES(1, 0, ?1, ?2)");
    if (st) {
        sqlite3_bind_text(st.get(), 1, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(st.get(), 2, value);
    }
    if (!st || sqlite3_step(st.get()) != SQLITE_DONE) {
        ENG_LOG(exists ? "%s: update table fail, errmsg=%s [%d:%s]\n"
                       : "%s: insert table fail, errmsg=%s [%d:%s]\n",
                __func__, sqlite3_errmsg(db.get()), sqlite3_errcode(db.get()),
                sqlite3_errmsg(db.get()));
        return -1;
    }
    return 0;
}

int eng_sql_string2int_get(const char* name) {
    db_ptr db = open_db(__func__);
    if (!db) return ENG_SQL_ABSENT;
    stmt_ptr sel = prepare(db.get(), "SELECT value FROM str2int WHERE name = ?1");
    if (!sel) {
        ENG_LOG("%s: select table fail, errmsg=%s [%d:%s]\n", __func__, sqlite3_errmsg(db.get()),
                sqlite3_errcode(db.get()), sqlite3_errmsg(db.get()));
        return ENG_SQL_ABSENT;
    }
    sqlite3_bind_text(sel.get(), 1, name, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(sel.get()) != SQLITE_ROW) return ENG_SQL_ABSENT;
    return sqlite3_column_int(sel.get(), 0);
}
