// Helpers for the project database tests: a canonical text of the schema and
// databases at an older version built by the real migration steps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "store/db.hpp"

namespace db_test {

// Runs sql and returns one string per row, with the columns joined by "|" and SQL NULL written as
// "NULL". A text value of "NULL" therefore reads the same as a real NULL. If the statement fails
// to prepare, the failure is recorded and an empty vector is returned.
inline std::vector<std::string> strings(common::sqlite::Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << sql << ": " << (st ? "" : st.error().message);
  if (!st) return out;
  for (;;) {
    auto row = st->step();
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    // The loop stops on a step error or when no row is left. Rows read before an error are still
    // returned.
    if (!row || !*row) break;
    std::string line;
    for (int i = 0; i < st->columns(); ++i) {
      if (i) line += "|";
      line += st->is_null(i) ? "NULL" : st->text(i);
    }
    out.push_back(line);
  }
  return out;
}

// Returns -1 both when the query fails and when it yields no value. Callers cannot tell either of
// those from a stored -1.
inline int64_t count(common::sqlite::Connection& c, const std::string& sql) {
  auto v = c.query_int(sql);
  EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
  return v && *v ? **v : -1;
}

// Returns "NULL" on failure or on a NULL value, which matches how strings() writes NULL.
inline std::string text(common::sqlite::Connection& c, const std::string& sql) {
  auto v = c.query_text(sql);
  EXPECT_TRUE(v) << sql << ": " << (v ? "" : v.error().message);
  return v && *v ? **v : "NULL";
}

// Everything that makes up the schema, in a canonical order: columns, foreign
// keys, indexes with their columns, triggers with their SQL.
inline std::vector<std::string> schema_dump(common::sqlite::Connection& c) {
  std::vector<std::string> out;
  // Tables come in name order, and each table's columns come in cid order. table_xinfo also lists
  // hidden columns, so two dumps are equal only if every column matches.
  for (const auto& table : strings(c, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    for (const auto& col : strings(c, "SELECT cid,name,type,\"notnull\",dflt_value,pk FROM pragma_table_xinfo('" +
                                          table + "') ORDER BY cid"))
      out.push_back("column " + table + " " + col);
    for (const auto& fk : strings(c, "SELECT \"table\",\"from\",\"to\",on_update,on_delete FROM "
                                     "pragma_foreign_key_list('" + table + "') ORDER BY id, seq"))
      out.push_back("fk " + table + " " + fk);
    for (const auto& ix : strings(c, "SELECT name,\"unique\",origin,partial FROM pragma_index_list('" + table +
                                         "') ORDER BY name")) {
      out.push_back("index " + table + " " + ix);
      // An index row starts with the index name, so the text up to the first "|" is the name. For
      // example, "ix_a|1|c|0" gives "ix_a".
      auto name = ix.substr(0, ix.find('|'));
      for (const auto& col :
           strings(c, "SELECT seqno,name,\"desc\",coll,key FROM pragma_index_xinfo('" + name + "') ORDER BY seqno"))
        out.push_back("index-column " + name + " " + col);
    }
  }
  // Automatic indexes have NULL sql and are left out here. Only explicitly created indexes and
  // triggers have their SQL compared.
  for (const auto& s : strings(c, "SELECT name, sql FROM sqlite_master WHERE type IN ('index','trigger') "
                                  "AND sql IS NOT NULL ORDER BY name"))
    out.push_back("sql " + s);
  return out;
}

// A database at `version` in `dir`, built by the migration steps 1..version.
inline common::sqlite::Connection fixture(const std::filesystem::path& dir, int64_t version) {
  std::filesystem::create_directories(dir);
  auto c = store::db::connect(dir);
  EXPECT_TRUE(c) << (c ? "" : c.error().message);
  // Only the steps up to the given version are applied. The user_version check then confirms that
  // the database records that version.
  auto r = store::db::migrate_to(*c, version);
  EXPECT_TRUE(r) << (r ? "" : r.error().text());
  EXPECT_EQ(count(*c, "PRAGMA user_version"), version);
  return std::move(*c);
}

// Opens another connection to a project that already exists, without migrating it.
inline common::sqlite::Connection reconnect(const std::filesystem::path& dir) {
  auto c = store::db::connect(dir);
  EXPECT_TRUE(c) << (c ? "" : c.error().message);
  return std::move(*c);
}

}  // namespace db_test
