// The engineering key-value store "/productinfo/engtest.db": integer values by name
// (table str2int) and text values by id (table str2str). Every function opens the
// database, runs its statement and closes it again; names, ids and values are always
// bound parameters, never part of the SQL text.
#pragma once

#include <cstdint>
#include <string>

constexpr const char* ENG_SQL_DB = "/productinfo/engtest.db";
constexpr int ENG_SQL_ABSENT = 0x7FFFFFFF;
constexpr const char* ENG_SQL_NO_VALUE = "NO VALUE";

int eng_sqlite_create();
// Sets the value of `name` (one row per name): 0 or -1.
int eng_sql_string2int_set(const char* name, int value);
// The value, or ENG_SQL_ABSENT when absent or on error.
int eng_sql_string2int_get(const char* name);
// Sets the text of `id`: 0 or -1.
int eng_sql_string2string_set(const char* id, const char* value);
// The text of `id` (at most 127 characters), or ENG_SQL_NO_VALUE.
std::string eng_sql_string2string_get(const char* id);

constexpr int ENG_SQL_TABLE_MAX = 64;
struct eng_sql_int_row {
    int32_t groupid;
    int32_t value;
    char name[124];
};
struct eng_sql_int_table {
    uint32_t count;
    eng_sql_int_row rows[ENG_SQL_TABLE_MAX];
};
// Every str2int row in the database's order (at most 64): 0 when at least one came, else
// ENG_SQL_ABSENT.
int eng_sql_string2int_table_get(eng_sql_int_table* table);
