#pragma once
// The store's file read and written directly with SQLite, as an outside tool would: what a test
// checks the file holds, or how it makes a file of an earlier shape.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

// Reads rows from the store's file directly, as an outside tool would: each row's columns as text,
// joined by ": " (e.g. "name: sql" lines of the file's schema).
inline std::vector<std::string> queryFileLines(const std::string& path, const std::string& sql) {
    std::vector<std::string> lines;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        std::string line;
        for (int column = 0; column < sqlite3_column_count(statement); ++column) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
            line += (column ? ": " : "") + std::string(text ? text : "");
        }
        lines.push_back(std::move(line));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return lines;
}

// Runs SQL on the store's file directly, as an outside tool would (a file of an earlier shape).
inline void execFile(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(result, SQLITE_OK) << text;
}
