// The engineering key-value store "/productinfo/engtest.db".
#pragma once

constexpr int ENG_SQL_ABSENT = 0x7FFFFFFF;

int eng_sqlite_create();
int eng_sql_string2int_set(const char* name, int value);
// The value, or ENG_SQL_ABSENT when absent or on error.
int eng_sql_string2int_get(const char* name);
