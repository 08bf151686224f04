// The RAW export plan frozen with a move preview: which moved RAW files are
// rendered, with which look, to which free name in the "RAW Export" folder
// beside the group's "RAW" folder. A stored plan never changes (triggers
// refuse it); the export job renders exactly what it lists.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"
#include "raw_export/types.hpp"

namespace raw_export::plan {

inline constexpr const char* kNothingToExport =
    "No RAW photos are set to export. Choose a look for a group, or turn Export RAW photos off.";
inline constexpr const char* kRecipeChanged = "This export recipe changed. Review the photos again.";
inline constexpr const char* kTooManyCollisions = "Too many export filename collisions.";
inline constexpr std::string_view kExportFolder = "RAW Export";

// Collision keys of the output paths already given out.
using Reserved = std::unordered_set<std::string>;

// group id → the group's anchor item id
using Anchors = std::map<std::string, std::string>;

// The plan of a move preview under construction, or none when no RAW is to
// be exported. With a plan, the execution's planSignature is rewritten so
// that a preview with another RAW plan is another plan.
[[nodiscard]] common::Result<std::optional<types::Plan>> build(const std::filesystem::path& project,
                                                               const Anchors& anchors, execution::Execution& execution);

// The candidate, or the first free "stem (n).ext" beside it.
[[nodiscard]] common::Result<std::filesystem::path> available(const std::filesystem::path& candidate,
                                                              const Reserved& reserved);

// Whether the name is taken, by collision key, in the reserved set or in its
// folder on disk.
[[nodiscard]] common::Result<bool> collision(const std::filesystem::path& path, const Reserved& reserved);

// The collision key of a whole path.
std::string key(const std::filesystem::path& path);

// The plan stored for the execution, none when it has none.
[[nodiscard]] common::Result<std::optional<types::Plan>> load(common::sqlite::Connection& conn,
                                                              const std::string& execution_id);

// Whether the execution has a stored plan, whatever recipe it was made for.
// A plan is stored only when it holds files.
[[nodiscard]] common::Result<bool> exists(common::sqlite::Connection& conn, const std::string& execution_id);

// Stores the plan of a preview, in the caller's transaction.
[[nodiscard]] common::Result<void> insert(common::sqlite::Connection& conn, const types::Plan& plan);

}  // namespace raw_export::plan
