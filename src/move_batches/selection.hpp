// The checks that tell the folders an applied batch of a review created from
// folders that merely share their names, and that notice when the files of a
// logical item changed since the review was frozen. None of them writes; they
// run on the caller's connection, under the caller's guards, and touch the
// file system only to read folder metadata and identities.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"
#include "move_batches/records.hpp"

namespace move_batches::selection {

// The folder's identity when the current execution of an applied batch move
// of this session's blueprints created it and it still has the identity
// recorded then; otherwise "Destination folder ownership changed: {folder}.
// Undo the sample before re-planning." (or a file-system or database text).
[[nodiscard]] common::Result<std::string> owned(common::sqlite::Connection& conn, const std::string& session_id,
                                                const std::string& folder);

// The group folders of the blueprint that exist, are among its planned
// folders and are owned, relative to the output folder ("Empty blueprint"
// when the frozen execution has no operation to tell the output folder).
[[nodiscard]] common::Result<std::set<std::string>> owned_folder_names(common::sqlite::Connection& conn,
                                                                       const Blueprint& blueprint);

// Whether every logical item's present files are exactly the files its
// operations move; "Companion membership changed. Scan and review again
// before moving this logical item." otherwise. A missing file counts as lost.
[[nodiscard]] common::Result<void> validate_membership(common::sqlite::Connection& conn,
                                                       const std::vector<execution::Operation>& operations);

// Whether each planned folder of the blueprint that holds a destination of
// the operations and already exists is owned; a folder still to be created
// passes.
[[nodiscard]] common::Result<void> validate_directories(common::sqlite::Connection& conn, const Blueprint& blueprint,
                                                        const std::vector<execution::Operation>& operations);

}  // namespace move_batches::selection
