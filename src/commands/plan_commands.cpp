// The review plan and its edits. Each command takes its arguments, turns the
// project path into an existing project and calls one operation of the
// review sessions, which takes the workspace lock and the job slot itself
// (reads take neither), checks ids, names and selections, and answers the
// plan as committed. Arguments reach it exactly as the page sent them: no
// trimming, no change of case, repeated ids kept.
#include "commands/args.hpp"
#include "commands/bodies.hpp"
#include "commands/projects.hpp"
#include "common/error.hpp"
#include "sort_session/edit.hpp"
#include "sort_session/group_edits.hpp"
#include "sort_session/item_edits.hpp"
#include "sort_session/items.hpp"
#include "sort_session/plan.hpp"

namespace commands {

namespace {

using Plan = common::Result<grouping::GroupPlan>;

// A failed plan result goes back as the answer's error. A committed plan is answered in full as
// JSON, so every command that uses this helper answers with the whole plan and not only what
// changed.
Answer plan_answer(const Plan& plan) {
  NORVALE_TRY(plan);
  return plan->to_json();
}

// Runs the operation on the existing project named by `path`.
template <class Operation>
Answer on_project(Call& call, const std::string& path, Operation operation) {
  // The page's path becomes the canonical project folder before the operation sees it. A path that
  // names no existing workspace project ends the call here, before the operation runs.
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  return plan_answer(operation(*project));
}

Answer restore_history(Call& call, sort_session::edits::Stack stack) {
  auto path = call.args.text("projectPath");
  // The lambda captures `stack` by reference. That is enough because on_project calls it before
  // restore_history returns.
  return on_project(call, path, [&](const auto& project) { return sort_session::edits::restore_history(project, stack); });
}

Answer quality_override(Call& call, sort_session::edits::Override choice) {
  auto path = call.args.text("projectPath");
  // Item ids are read as one list, in the order the page sent them.
  auto items = call.args.texts("itemIds");
  return on_project(call, path, [&](const auto& project) {
    // `choice` is the only thing that differs between keeping a photo and setting it aside.
    return sort_session::edits::quality_override(project, items, choice);
  });
}

}  // namespace

// This read needs nothing but the project, so its lambda captures nothing.
Answer groups_get(Call& call) {
  auto path = call.args.text("projectPath");
  return on_project(call, path, [](const auto& project) { return sort_session::groups(project); });
}

// This command does not go through on_project because its result is a page of items, not a
// GroupPlan, and plan_answer could not turn it into an answer.
Answer group_items(Call& call) {
  auto path = call.args.text("projectPath");
  auto group = call.args.text("groupId");
  auto offset = call.args.unsigned_integer("offset");
  auto limit = call.args.unsigned_integer("limit");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  // The offset and limit go to group_items exactly as read, and group_items decides what a range
  // past the end yields.
  auto page = sort_session::group_items(*project, group, offset, limit);
  NORVALE_TRY(page);
  return page->to_json();
}

Answer groups_set_preset(Call& call) {
  auto path = call.args.text("projectPath");
  // The preset argument is parsed by the argument reader as a whole record of the grouping
  // configuration's Preset type.
  auto preset = call.args.record<store::grouping_config::Preset>("preset");
  return on_project(call, path, [&](const auto& project) { return sort_session::set_preset(project, preset); });
}

Answer groups_split(Call& call) {
  auto path = call.args.text("projectPath");
  auto group = call.args.text("groupId");
  auto before = call.args.text("beforeItemId");
  // The group and the item id that marks the split point go on together, and sort_session::split
  // checks both.
  return on_project(call, path, [&](const auto& project) { return sort_session::split(project, group, before); });
}

Answer groups_combine(Call& call) {
  auto path = call.args.text("projectPath");
  auto a = call.args.text("groupA");
  auto b = call.args.text("groupB");
  // The two group ids are passed in the order the page named them.
  return on_project(call, path, [&](const auto& project) { return sort_session::combine(project, a, b); });
}

Answer groups_rename(Call& call) {
  auto path = call.args.text("projectPath");
  auto group = call.args.text("groupId");
  // The name is optional, so an absent name reaches rename as an empty optional rather than as an
  // empty text.
  auto name = call.args.maybe_text("name");
  return on_project(call, path, [&](const auto& project) { return sort_session::rename(project, group, name); });
}

Answer groups_delete(Call& call) {
  auto path = call.args.text("projectPath");
  auto group = call.args.text("groupId");
  return on_project(call, path, [&](const auto& project) { return sort_session::delete_group(project, group); });
}

Answer groups_new_group(Call& call) {
  auto path = call.args.text("projectPath");
  auto items = call.args.texts("itemIds");
  auto name = call.args.maybe_text("name");
  // The name may be absent here as well, and the operation receives it unchanged.
  return on_project(call, path, [&](const auto& project) { return sort_session::edits::new_group(project, items, name); });
}

Answer groups_move_to_group(Call& call) {
  auto path = call.args.text("projectPath");
  auto items = call.args.texts("itemIds");
  auto group = call.args.text("groupId");
  // The items and their target group are both checked by move_to_group, not here.
  return on_project(call, path, [&](const auto& project) { return sort_session::move_to_group(project, items, group); });
}

Answer groups_send_to_random(Call& call) {
  auto path = call.args.text("projectPath");
  auto items = call.args.texts("itemIds");
  return on_project(call, path, [&](const auto& project) { return sort_session::send_to_random(project, items); });
}

Answer groups_send_to_deleted(Call& call) {
  auto path = call.args.text("projectPath");
  auto items = call.args.texts("itemIds");
  return on_project(call, path, [&](const auto& project) { return sort_session::send_to_deleted(project, items); });
}

Answer groups_restore_items(Call& call) {
  auto path = call.args.text("projectPath");
  auto items = call.args.texts("itemIds");
  return on_project(call, path, [&](const auto& project) { return sort_session::edits::restore_items(project, items); });
}

Answer groups_reset_adjustments(Call& call) {
  auto path = call.args.text("projectPath");
  // Resetting adjustments takes nothing but the project, so the lambda captures nothing.
  return on_project(call, path, [](const auto& project) { return sort_session::reset_adjustments(project); });
}

// keep_photo and set_aside_photo share one body and differ only in the Override value they pass.
Answer keep_photo(Call& call) { return quality_override(call, sort_session::edits::Override::Keep); }
Answer set_aside_photo(Call& call) { return quality_override(call, sort_session::edits::Override::SetAside); }

// Unlike the photo overrides, this command takes a single item id rather than a list.
Answer keep_instead(Call& call) {
  auto path = call.args.text("projectPath");
  auto item = call.args.text("itemId");
  return on_project(call, path, [&](const auto& project) { return sort_session::edits::keep_instead(project, item); });
}

// The one check of its own: a blank copy is refused before the project is
// looked at; any other id reaches the operation untrimmed.
Answer duplicates_keep(Call& call) {
  auto path = call.args.text("projectPath");
  auto unit = call.args.text("unitId");
  // The blank error names the argument "copy", not "unitId". Because this check comes before path
  // resolution, a blank unit is reported even when the project path is also bad.
  if (auto blank = first_blank({{"copy", unit}})) return std::unexpected(*blank);
  return on_project(call, path, [&](const auto& project) { return sort_session::edits::keep_duplicate(project, unit); });
}

// Undo and redo share one body and differ only in which history stack they restore from.
Answer groups_undo_edit(Call& call) { return restore_history(call, sort_session::edits::Stack::Undo); }
Answer groups_redo_edit(Call& call) { return restore_history(call, sort_session::edits::Stack::Redo); }

}  // namespace commands
