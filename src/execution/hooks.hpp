// The move engine's questions to subsystems built above it. The engine cannot
// include them (they include the engine), so it declares each question as a
// slot here and the subsystem that owns the answer fills it at start-up,
// before any execution runs; the slots are read without a lock afterwards.
//
// An unfilled slot keeps the engine's own cautious answer: a duplicate report
// passes when it is a JSON object, and a batch binding or a RAW export job
// found in a project is refused, because this engine cannot prove it safe;
// a preview gets no RAW export plan, and a stored one is refused.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "execution/records.hpp"

namespace execution::hooks {

// A RAW export plan frozen with a move preview: its compact JSON and the
// rendering recipe it was made for, stored beside the preview.
struct RawExportPlan {
  std::string plan_json;
  std::string recipe_version;
};

// (folder path, identity) pairs.
using Folders = std::vector<std::pair<std::string, std::string>>;

struct Hooks {
  // Duplicate detection: whether the duplicate-check report frozen in an
  // execution still holds for the project as it is now; nothing, or the
  // refusal text.
  std::function<common::Result<void>(const common::json::Value& report, common::sqlite::Connection& conn)>
      validate_duplicate_evidence;
  // Move batches: whether a batch preview is still the batch that was frozen
  // (an execution without a batch binding passes); nothing, or the refusal text.
  std::function<common::Result<void>(common::sqlite::Connection& conn, const Execution& execution)> validate_batch;
  // Move batches: the destination folders created by earlier completed
  // batches of the same review; empty for an execution without a binding.
  std::function<common::Result<Folders>(common::sqlite::Connection& conn, const std::string& execution_id)>
      inherited_directories;
  // RAW export: called inside the transaction that records an applied Undo;
  // the undone move's export job may no longer export what it has not yet.
  std::function<common::Result<void>(common::sqlite::Connection& conn, const std::string& move_id)>
      invalidate_raw_export;
  // RAW export: the plan of a move preview under construction, after its
  // operations and preview groups are final and before it is stored; none
  // when no RAW is to be exported. `anchors` maps each group id to the
  // group's anchor item id. A plan rewrites the execution's planSignature.
  std::function<common::Result<std::optional<RawExportPlan>>(
      const std::filesystem::path& project, const std::map<std::string, std::string>& anchors, Execution& execution)>
      raw_export_plan;
  // RAW export: the plan stored with a preview, as the JSON of its record
  // ("format", "files" with each file's "mediaFileId", ...), checked by its
  // owner; none when the preview has no plan.
  std::function<common::Result<std::optional<common::json::Value>>(common::sqlite::Connection& conn,
                                                                   const std::string& execution_id)>
      stored_raw_export_plan;
};

// The engine's own answers, used by every slot nobody filled.
Hooks defaults();

// The slots in force. Fill them at start-up only.
Hooks& installed();

}  // namespace execution::hooks
