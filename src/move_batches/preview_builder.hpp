// The move preview builder: a reviewed folder plan becomes one immutable
// PREVIEW execution that says, file by file, where every photo, video, RAW
// and companion file goes, how it moves and under which temporary names.
//
// It lives with move batches, above the review, because it asks them about
// completed batches (reserved names, reusable folders, the rebased duplicates
// report); its namespace is the move engine's, whose records it fills.
//
// Design notes:
//  - One BEGIN IMMEDIATE transaction per preview: every older PREVIEW becomes
//    INVALIDATED, the snapshot and at most one RAW export plan are written,
//    and a failure leaves no row behind.
//  - The disk is only read. Every file is hashed once, in parallel, before
//    the per-file checks; a problem of one file is recorded in `conflicts`
//    and the preview is still stored (the engine refuses to apply it), while
//    a problem of the whole plan fails the call.
//  - Every member of one logical item shares one name number, so a photo and
//    its RAW keep matching names ("IMG_1 (2).JPG" and "RAW/IMG_1 (2).CR2").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/move_plan.hpp"
#include "execution/records.hpp"
#include "preparation/media.hpp"

namespace move_batches::preview {

// One physical file of a logical item, as the scan recorded it.
struct SourceMember {
  std::string id;
  std::string absolute_path;
  std::string filename;
  std::string root_path;  // the library root's path as stored
  uint64_t size_bytes = 0;
  std::string quick_fingerprint;
  preparation::inventory::MediaKind media_kind = preparation::inventory::MediaKind::Other;
  std::string extension;
};

// Whether the caller already holds the workspace lock and the job slot.
enum class Guards { kTake, kHeldByCaller };

// Builds, stores and returns the preview of the plan. Without a source
// folder the checks that tie the plan to one reviewed folder are skipped.
[[nodiscard]] common::Result<execution::Execution> preview_impl(const std::filesystem::path& project, const execution::MovePlan& plan,
                                                     const std::optional<std::filesystem::path>& source, Guards guards);

// The files of a logical item ("file:<media file id>" or an asset group id)
// in the library's UNSORTED roots, ordered by id.
[[nodiscard]] common::Result<std::vector<SourceMember>> members(common::sqlite::Connection& conn,
                                                                const std::string& item_id);

// The folder one member goes to: in the duplicates group its folder below
// the source folder mirrored under the group folder; elsewhere the item's
// folder, with "RAW" for a RAW file and for an XMP sidecar of an item with a
// RAW when a source folder is given.
[[nodiscard]] common::Result<std::string> destination_folder(const std::string& group_folder,
                                                             const std::string& item_folder, const SourceMember& member,
                                                             bool item_has_raw, bool duplicates_group,
                                                             const std::optional<std::filesystem::path>& source);

// One summary per group of the plan, in plan order, over the operations
// whose item is one of the group's items.
std::vector<execution::PreviewGroup> preview_groups(const execution::MovePlan& plan, const std::vector<execution::Operation>& operations);

inline constexpr const char* kAlreadyApplied = "This plan has already been applied; scan again before making another plan";
inline constexpr const char* kGroupFolderRefused = "The group folder must be new and inside NORVALE. Review again.";

}  // namespace move_batches::preview
