// The key-value store's commands: the factory-mode switch and the stored integers.
#include <android/log.h>

#include <cstring>
#include <vector>

#include "diag/eng_pc_channel.h"
#include "eng_pcclient.h"
#include "factory/eng_factory_diag.h"
#include "factory/eng_sqlite.h"

void eng_diag_factorymode(const diag_req& r) {
    // An empty request becomes -1 and is refused like any value other than 0 and 1. The answer's
    // subtype carries the outcome: 1 refused, 0 accepted.
    const int op = r.data_len() >= 1 ? r.data()[0] : -1;
    if (op != 0 && op != 1) {
        eng_diag_text_answer(r, 1, nullptr, 0);
        return;
    }
    eng_sql_string2int_set("engtestmode", op);
    eng_check_factorymode(0);
    if (op == 0) ENG_LOG("%s: should close the vser,gser when next reboot\n", __func__);
    eng_diag_text_answer(r, 0, nullptr, 0);
}

void eng_diag_int_table(const diag_req& r) {
    eng_sql_int_table table{};
    if (eng_sql_string2int_table_get(&table) != 0) {
        ENG_LOG("%s: ENG read sqlite table failed\n", __func__);
        // When the table cannot be read, the request itself goes back unchanged.
        eng_diag_send_msg(r.msg, r.len);
        return;
    }
    // Entries follow one another without padding, so a reader steps by the first byte plus one.
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < table.count; ++i) {
        const eng_sql_int_row& row = table.rows[i];
        // The entry's first byte counts the name and the two bytes after it.
        const size_t n = strnlen(row.name, 253);
        // The name's limit of 253 keeps this at 255 or less. Name "ab", group 1 and value 5 give
        // 4, 1, 5, 'a', 'b'.
        data.push_back(static_cast<uint8_t>(n + 2));
        data.push_back(static_cast<uint8_t>(row.groupid));
        // One byte per value: only the low eight bits go out.
        data.push_back(static_cast<uint8_t>(row.value));
        data.insert(data.end(), row.name, row.name + n);
    }
    eng_diag_data_answer(r, data.data(), data.size());
}
