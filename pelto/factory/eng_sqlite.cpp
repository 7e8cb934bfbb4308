/*
 * Stores and looks up integer and text settings in two SQLite tables. Each public call opens its
 * own connection through open_db, gets a statement from bound, steps it and turns the outcome into
 * a return value, so calls share nothing but the database file. The setters first look for an
 * existing row and then choose between UPDATE and INSERT. The getters report a failure with the
 * same value as a missing row. The tables have to exist, normally through eng_sqlite_create,
 * before a lookup or a store can prepare its statement.
 */
#include "factory/eng_sqlite.h"

#include <android/log.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "eng_pcclient.h"

namespace {

constexpr const char* kEngDb = ENG_SQL_DB;

// sqlite3_close refuses to close a connection that still has open statements. Callers therefore
// declare the db_ptr before any stmt_ptr, so that the statements are destroyed first.
struct db_closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct stmt_finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using db_ptr = std::unique_ptr<sqlite3, db_closer>;
using stmt_ptr = std::unique_ptr<sqlite3_stmt, stmt_finalizer>;

// Returns an open connection, or null after logging under the caller's name `func`.
db_ptr open_db(const char* func) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open(kEngDb, &raw);
    // Ownership is taken before the result is checked, because sqlite3_open can return a handle
    // even when it fails, and that handle must be closed too. The error text below is read from it
    // while it is still open.
    db_ptr db(raw);
    if (rc != SQLITE_OK) {
        ENG_LOG("%s: open %s fail [%d:%s]\n", func, kEngDb, sqlite3_errcode(raw),
                sqlite3_errmsg(raw));
        return nullptr;
    }
    return db;
}

// Null means the SQL did not compile, for instance because its table is missing; the reason stays
// in `db` for log_fail.
stmt_ptr prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return stmt_ptr(s);
}

// Has to run before another SQLite call on `db`, since the message and code describe the most
// recent one.
void log_fail(const char* func, const char* what, sqlite3* db) {
    ENG_LOG("%s: %s table fail, errmsg=%s [%d:%s]\n", func, what, sqlite3_errmsg(db),
            sqlite3_errcode(db), sqlite3_errmsg(db));
}

// The statement of `sql` with its text parameters bound in order; logged on failure.
stmt_ptr bound(sqlite3* db, const char* sql, const char* func, const char* what,
               std::initializer_list<const char*> texts) {
    stmt_ptr st = prepare(db, sql);
    if (!st) {
        log_fail(func, what, db);
        return nullptr;
    }
    // SQLite numbers its parameters from 1, so {id, value} fills ?1 and ?2.
    int i = 1;
    // SQLITE_TRANSIENT makes SQLite copy each text, so the caller's pointers need not outlive this
    // call.
    for (const char* t : texts) sqlite3_bind_text(st.get(), i++, t, -1, SQLITE_TRANSIENT);
    return st;
}

// Runs a statement that returns no rows; false (logged) on failure.
bool done(sqlite3* db, sqlite3_stmt* st, const char* func, const char* what) {
    // An INSERT or UPDATE without result rows completes within a single step.
    if (sqlite3_step(st) == SQLITE_DONE) return true;
    log_fail(func, what, db);
    return false;
}

}  // namespace

// Returns 0 when both tables are there afterwards, whether new or old, so it can be run again on
// an existing database. One failed table does not keep the other from being tried.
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
            // SQLite reports an existing table with its general error code, so only the message
            // text tells it from a real failure.
            if (sqlite3_errcode(db.get()) == SQLITE_ERROR && err &&
                std::string_view(err).find("already exists") != std::string_view::npos) {
                ENG_LOG("%s: %s already exists\n", __func__, t.name);
            } else {
                ENG_LOG("%s: create table fail, errmsg=%s [%d:%s]\n", __func__, err ? err : "",
                        sqlite3_errcode(db.get()), sqlite3_errmsg(db.get()));
                result = -1;
            }
        }
        // The message was allocated by SQLite and has to go back through its own free function,
        // which accepts null.
        sqlite3_free(err);
    }
    return result;
}

// Looks the name up, then updates its row or inserts one with groupid 0.
int eng_sql_string2int_set(const char* name, int value) {
    db_ptr db = open_db(__func__);
    if (!db) return -1;
    stmt_ptr sel =
        bound(db.get(), "SELECT value FROM str2int WHERE name = ?1", __func__, "select", {name});
    if (!sel) return -1;
    const bool exists = sqlite3_step(sel.get()) == SQLITE_ROW;
    // One row per name: a new name gets a new id.
    stmt_ptr st = bound(db.get(),
                        exists ? "UPDATE str2int SET value = ?2 WHERE name = ?1"
                               : "INSERT INTO str2int(groupid, name, value) VALUES(0, ?1, ?2)",
                        __func__, exists ? "update" : "insert", {name});
    if (!st) return -1;
    // bound filled only ?1 with the name. Both statements use ?2 for the number, so one call
    // serves either.
    sqlite3_bind_int(st.get(), 2, value);
    return done(db.get(), st.get(), __func__, exists ? "update" : "insert") ? 0 : -1;
}

// Since ENG_SQL_ABSENT is an ordinary int, 0x7FFFFFFF cannot be told from a missing name if it is
// stored as a value.
int eng_sql_string2int_get(const char* name) {
    db_ptr db = open_db(__func__);
    if (!db) return ENG_SQL_ABSENT;
    stmt_ptr sel =
        bound(db.get(), "SELECT value FROM str2int WHERE name = ?1", __func__, "select", {name});
    if (!sel || sqlite3_step(sel.get()) != SQLITE_ROW) return ENG_SQL_ABSENT;
    return sqlite3_column_int(sel.get(), 0);
}

int eng_sql_string2string_set(const char* id, const char* value) {
    db_ptr db = open_db(__func__);
    if (!db) return -1;
    stmt_ptr sel =
        bound(db.get(), "SELECT value FROM str2str WHERE id = ?1", __func__, "select", {id});
    if (!sel) return -1;
    const bool exists = sqlite3_step(sel.get()) == SQLITE_ROW;
    // Both statements number the id ?1 and the value ?2, so the same list of texts fits whichever
    // is chosen.
    stmt_ptr st = bound(db.get(),
                        exists ? "UPDATE str2str SET value = ?2 WHERE id = ?1"
                               : "INSERT INTO str2str(id, value) VALUES(?1, ?2)",
                        __func__, exists ? "update" : "insert", {id, value});
    if (!st) return -1;
    return done(db.get(), st.get(), __func__, exists ? "update" : "insert") ? 0 : -1;
}

std::string eng_sql_string2string_get(const char* id) {
    db_ptr db = open_db(__func__);
    if (!db) return ENG_SQL_NO_VALUE;
    stmt_ptr sel =
        bound(db.get(), "SELECT value FROM str2str WHERE id = ?1", __func__, "select", {id});
    if (!sel || sqlite3_step(sel.get()) != SQLITE_ROW) return ENG_SQL_NO_VALUE;
    // The text belongs to the statement and disappears with it, so it is copied into a string
    // before returning.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(sel.get(), 0));
    if (text == nullptr) return ENG_SQL_NO_VALUE;
    // The limit counts bytes: of a 200-byte value the first 127 are returned.
    return std::string(text, strnlen(text, 127));
}

int eng_sql_string2int_table_get(eng_sql_int_table* table) {
    // Cleared before anything can fail, so the caller finds a valid, empty table after an error.
    // Rows from `count` on are left untouched.
    table->count = 0;
    db_ptr db = open_db(__func__);
    if (!db) return ENG_SQL_ABSENT;
    stmt_ptr sel =
        bound(db.get(), "SELECT groupid, name, value FROM str2int", __func__, "select", {});
    if (!sel) return ENG_SQL_ABSENT;
    // The limit is tested before stepping, so the highest index written is 63 and further rows are
    // not fetched.
    while (table->count < ENG_SQL_TABLE_MAX && sqlite3_step(sel.get()) == SQLITE_ROW) {
        eng_sql_int_row& row = table->rows[table->count++];
        row.groupid = sqlite3_column_int(sel.get(), 0);
        // The column may be NULL, which becomes an empty name below.
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(sel.get(), 1));
        eng_strlcpy(row.name, name ? name : "", sizeof row.name);
        row.value = sqlite3_column_int(sel.get(), 2);
    }
    return table->count > 0 ? 0 : ENG_SQL_ABSENT;
}
