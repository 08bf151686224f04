// The migration steps of the project database, one function per version.
// Internal to the store: callers use store::db::open_project or store::db::migrate_to.
#pragma once

#include <string>
#include <vector>

#include "common/sqlite.hpp"
#include "platform/files.hpp"
#include "store/db.hpp"

namespace store::db::migrations {

// Runs step n (1..kSchemaVersion) on the caller's connection, inside the
// caller's transaction. Does not touch user_version.
[[nodiscard]] Result<void> run_step(common::sqlite::Connection& c, int n);

// Objects of the earlier folder-profile / embedding / event-cluster /
// staged-plan design. Later steps touch them and step 34 removes them.
namespace legacy {

// The statements of the earlier design that step n runs, in order (steps 6
// to 32; empty for the others). The column-guarded additions of steps 23, 24
// and 30 to 32 are made by the step functions themselves.
std::vector<std::string> statements(int n);

// The 100 triggers of steps 14 to 27 that step 34 drops, and its tables in
// drop order (every referencing table before the table it references).
const std::vector<std::string>& trigger_names();
const std::vector<std::string>& table_drop_order();

}  // namespace legacy

// Copies of live code that old steps ran, frozen as those steps shipped: a
// later change to the live code must not change what an old step does to a
// database that reaches it today.
namespace frozen {

// The file-system identity text written by step 3.
std::string identity_text(const platform::FileStatus& st);

// The content classification of step 19: every present file of a root,
// from its media kind and file name only.
[[nodiscard]] common::sqlite::Result<void> classify_root(common::sqlite::Connection& c, const std::string& root_id);

}  // namespace frozen
}  // namespace store::db::migrations
