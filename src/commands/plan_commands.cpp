// The review plan and its edits. Each command calls one operation of the
// review sessions, which takes the workspace lock and the job slot itself
// (reads take neither) and answers the plan as committed.
#include "commands/bodies.hpp"
#include "commands/projects.hpp"
#include "sort_session/edit.hpp"
#include "sort_session/items.hpp"
#include "sort_session/plan.hpp"

namespace commands {

namespace {

Answer plan_answer(const std::expected<grouping::GroupPlan, std::string>& plan) {
  if (!plan) return std::unexpected(plan.error());
  return plan->to_json();
}

Answer restore_history(Call& call, sort_session::edits::Stack stack) {
  auto path = call.args.text("projectPath");
  auto project = existing_project(call.app, path);
  if (!project) return std::unexpected(project.error());
  return plan_answer(sort_session::edits::restore_history(*project, stack));
}

}  // namespace

Answer groups_get(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = existing_project(call.app, path);
  if (!project) return std::unexpected(project.error());
  return plan_answer(sort_session::groups(*project));
}

Answer group_items(Call& call) {
  auto path = call.args.text("projectPath");
  auto group = call.args.text("groupId");
  auto offset = call.args.unsigned_integer("offset");
  auto limit = call.args.unsigned_integer("limit");
  auto project = existing_project(call.app, path);
  if (!project) return std::unexpected(project.error());
  auto page = sort_session::group_items(*project, group, offset, limit);
  if (!page) return std::unexpected(page.error());
  return page->to_json();
}

Answer groups_undo_edit(Call& call) { return restore_history(call, sort_session::edits::Stack::Undo); }
Answer groups_redo_edit(Call& call) { return restore_history(call, sort_session::edits::Stack::Redo); }

}  // namespace commands
