// Moves, Undo, Redo and recovery. The engine does the work; these bodies add
// the busy guard around a run, the "move-progress" events and the plain form
// of a failure: the sentence the engine gives for the technical text, a line
// feed, "Details: " and the technical text, which the page splits apart.
#include <fmt/format.h>

#include "commands/bodies.hpp"
#include "commands/projects.hpp"
#include "common/error.hpp"
#include "execution/apply.hpp"
#include "execution/history.hpp"
#include "execution/inverse_preview.hpp"
#include "execution/recovery.hpp"
#include "move_batches/batches.hpp"
#include "move_batches/move_preview.hpp"
#include "platform/filesystem.hpp"
#include "raw_export/plan.hpp"
#include "store/connection.hpp"

namespace commands {

namespace {

constexpr const char* kChooseItems = "Choose at least one item to move.";

std::string plain_form(const std::string& technical) {
  return fmt::format("{}\nDetails: {}", execution::plain_problem(technical), technical);
}

// A link that appeared on the source's path after it was chosen is refused
// in the plain form, as the same refusal is at apply; a preview's other
// refusals are already worded for the user.
std::string preview_problem(const std::string& text) {
  const bool link = text.find(platform::filesystem::kLinkInPath) != std::string::npos;
  return link && text.find("\nDetails: ") == std::string::npos ? plain_form(text) : text;
}

// Runs on the engine's thread, inside its loop; never fails.
execution::ProgressCallback move_progress(App& app) {
  return [&app](const execution::MoveProgress& progress) { app.emit("move-progress", progress.to_json()); };
}

enum class Run { kApply, kResume };

// One run of the engine under the busy flag, which is held exactly while the
// engine runs and is free again before the answer is written.
Answer run_engine(Call& call, const std::filesystem::path& project, const std::string& id, Run run) {
  common::Result<execution::Execution> result;
  {
    auto busy = call.app.activity().begin();
    NORVALE_TRY(busy);
    result = run == Run::kApply ? execution::apply_with_progress(project, id, move_progress(call.app))
                                : execution::resume_impl(project, id, move_progress(call.app));
  }
  if (!result) return std::unexpected(plain_form(result.error()));
  return result->to_json();
}

// Whether the move that the Undo `undo_id` put back had RAW exports planned.
// Redo moves the files again but exports nothing; the page says that the
// exports already made stay only when the move had some. A Redo that was
// itself undone repeats the same move, whose plan is the one that counts.
common::Result<bool> planned_raw_exports(const std::filesystem::path& project, const std::string& undo_id) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto move = execution::history::move_of(*conn, undo_id);
  NORVALE_TRY(move);
  if (!*move) return false;
  return raw_export::plan::exists(*conn, **move);
}

Answer inverse_preview(Call& call, bool redo) {
  auto path = call.args.text("projectPath");
  auto id = call.args.text("executionId");
  if (auto blank = first_blank({{"project path", path}, {"execution ID", id}})) return std::unexpected(*blank);
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto preview = execution::undo::inverse_preview(*project, id, redo);
  if (!preview) return std::unexpected(plain_form(preview.error()));
  common::json::Value answer = preview->to_json();
  if (redo) {
    auto planned = planned_raw_exports(*project, id);
    NORVALE_TRY(planned);
    answer["rawExportPlanned"] = *planned;
  }
  return answer;
}

// Reads through a connection of its own, without the lock or the job slot.
Answer history_head(Call& call, bool redo) {
  auto path = call.args.text("projectPath");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  auto conn = store::connect(*project);
  NORVALE_TRY(conn);
  auto head = execution::history::head(*conn, redo);
  NORVALE_TRY(head);
  if (!*head) return common::json::Value(nullptr);
  return (*head)->to_json();
}

}  // namespace

// No blank check: the review's own operation takes the workspace lock and
// the job slot and answers its failures as they are worded (a link on the
// path aside).
Answer move_preview(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto preview = move_batches::move_preview(*project);
  if (!preview) return std::unexpected(preview_problem(preview.error()));
  return preview->to_json();
}

// The item ids themselves are the selection preview's to judge; here only
// their number, before anything is opened.
Answer move_batch_preview(Call& call) {
  auto path = call.args.text("projectPath");
  auto blueprint = call.args.text("blueprintId");
  auto item_ids = call.args.texts("itemIds");
  if (auto blank = first_blank({{"blueprint ID", blueprint}})) return std::unexpected(*blank);
  if (item_ids.empty() || item_ids.size() > move_batches::kMaxSelection)
    return std::unexpected(std::string(kChooseItems));
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto batch = move_batches::selection_preview(*project, blueprint, item_ids);
  if (!batch) return std::unexpected(preview_problem(batch.error()));
  // Built after the selection preview let go of the lock and the job slot.
  auto preview = move_batches::move_preview_result(*project, batch->execution, batch->metadata);
  if (!preview) return std::unexpected(preview_problem(preview.error()));
  return preview->to_json();
}

Answer move_remainder_preview(Call& call) {
  auto path = call.args.text("projectPath");
  auto blueprint = call.args.text("blueprintId");
  if (auto blank = first_blank({{"blueprint ID", blueprint}})) return std::unexpected(*blank);
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto preview = move_batches::remainder_preview(*project, blueprint);
  if (!preview) return std::unexpected(preview_problem(preview.error()));
  return preview->to_json();
}

Answer move_apply(Call& call) {
  auto path = call.args.text("projectPath");
  auto preview = call.args.text("previewId");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  return run_engine(call, *project, preview, Run::kApply);
}

// Applies Undo and Redo previews, exactly as move_apply applies a move.
Answer undo_apply(Call& call) {
  auto path = call.args.text("projectPath");
  auto preview = call.args.text("previewId");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  return run_engine(call, *project, preview, Run::kApply);
}

Answer move_resume(Call& call) {
  auto path = call.args.text("projectPath");
  auto id = call.args.text("executionId");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  return run_engine(call, *project, id, Run::kResume);
}

// No busy flag: recovery only reconciles records with the disk, and takes
// the workspace lock itself only when something is unfinished.
Answer move_recover(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  auto recovered = execution::recovery::recover_pending(*project);
  NORVALE_TRY(recovered);
  common::json::Value list = common::json::Value::array();
  for (const auto& e : *recovered) list.push_back(e.to_json());
  return list;
}

Answer undo_preview(Call& call) { return inverse_preview(call, false); }
Answer redo_preview(Call& call) { return inverse_preview(call, true); }
Answer last_move(Call& call) { return history_head(call, false); }
Answer last_redo(Call& call) { return history_head(call, true); }

}  // namespace commands
