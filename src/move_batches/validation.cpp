/*
 * Implements the apply-time batch check and the inherited-folder lookup that the move engine
 * reaches through its hook slots. validate_execution_conn loads the execution's binding row and
 * then its blueprint, and runs the checks in a fixed order, returning the first refusal.
 * comparison_form resets the fields that change while a move runs, so the live execution can be
 * compared as JSON with the bound snapshot.
 */
#include "move_batches/validation.hpp"
#include "common/error.hpp"

#include <optional>
#include <utility>

#include "execution/hooks.hpp"
#include "move_batches/revision.hpp"
#include "move_batches/selection.hpp"
#include "platform/filesystem.hpp"

namespace move_batches {
namespace {

namespace efs = platform::filesystem;

struct BindingRow {
  std::string blueprint_id;
  std::string binding_json;
};

// The binding of an execution, or none when the execution was not frozen as a batch.
[[nodiscard]] common::Result<std::optional<BindingRow>> binding_row(common::sqlite::Connection& conn,
                                                                    const std::string& execution_id) {
  auto st = conn.prepare("SELECT blueprint_id,binding_json FROM move_batch_bindings WHERE execution_id=?1");
  if (!st) return std::unexpected(st.error().message);
  st->bind_all({execution_id});
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::optional<BindingRow>{};
  return BindingRow{st->text(0), st->text(1)};
}

// Each inherited folder must still be a non-symlink path with the identity recorded at binding
// time; the first difference refuses.
[[nodiscard]] common::Result<void> inherited_unchanged(const std::vector<DirectoryPair>& inherited) {
  for (const auto& folder : inherited) {
    NORVALE_TRY(efs::no_symlinks(folder.path));
    auto identity = efs::identity(folder.path);
    NORVALE_TRY(identity);
    if (*identity != folder.identity) return std::unexpected(std::string(kInheritedChanged));
  }
  return {};
}

}  // namespace

execution::Execution comparison_form(execution::Execution execution) {
  // A default-constructed operation supplies the preview phase and state that each operation is
  // reset to.
  const execution::Operation fresh;
  execution.status = execution::Status::Preview;
  execution.error.reset();
  execution.undoStatus.reset();
  execution.removedSourceFolders = 0;
  execution.cleanupWarnings.clear();
  for (auto& op : execution.operations) {
    op.phase = fresh.phase;
    op.state = fresh.state;
    op.error.reset();
  }
  return execution;
}

common::Result<void> validate_execution_conn(common::sqlite::Connection& conn, const execution::Execution& execution) {
  auto row = binding_row(conn, execution.id);
  NORVALE_TRY(row);
  if (!*row) return {};

  auto blueprint = load(conn, (*row)->blueprint_id);
  NORVALE_TRY(blueprint);

  auto active = conn.query_int("SELECT EXISTS(SELECT 1 FROM sort_sessions WHERE id=?1 AND active=1)",
                               {blueprint->session_id});
  if (!active) return std::unexpected(active.error().message);
  if (active->value_or(0) == 0) return std::unexpected(std::string(kOtherReview));

  // The revision is recomputed on the engine's connection, so it reflects what is read inside the
  // same transaction.
  auto current = revision(conn, blueprint->session_id);
  NORVALE_TRY(current);
  if (*current != blueprint->revision) return std::unexpected(std::string(kReviewChanged));

  auto binding = common::json::from_text<Binding>((*row)->binding_json);
  NORVALE_TRY(binding);

  // Both sides are normalised the same way and compared as JSON, so any difference in membership,
  // destinations or other preview fields refuses.
  if (comparison_form(binding->execution).to_json() != comparison_form(execution).to_json())
    return std::unexpected(std::string(kMembershipDiffers));

  auto stored_plan = execution::hooks::installed().stored_raw_export_plan(conn, execution.id);
  NORVALE_TRY(stored_plan);
  if (*stored_plan != binding->raw_export_plan) return std::unexpected(std::string(kRawExportDiffers));

  auto done = completed(conn, blueprint->session_id);
  NORVALE_TRY(done);
  // An item applied by another batch after this preview was made is caught here.
  for (const auto& item : binding->selected_item_ids)
    if (done->contains(item)) return std::unexpected(std::string(kAlreadyCompleted));

  // The file-system checks run only after every database comparison has passed.
  if (auto r = inherited_unchanged(binding->inherited_directories); !r) return r;
  if (auto r = selection::validate_membership(conn, execution.operations); !r) return r;
  return selection::validate_directories(conn, *blueprint, execution.operations);
}

// Reads only the binding JSON; an execution with no binding row gets an empty list rather than an
// error.
common::Result<std::vector<DirectoryPair>> inherited_directories_conn(common::sqlite::Connection& conn,
                                                                      const std::string& execution_id) {
  auto text = conn.query_text("SELECT binding_json FROM move_batch_bindings WHERE execution_id=?1", {execution_id});
  if (!text) return std::unexpected(text.error().message);
  if (!*text) return std::vector<DirectoryPair>{};
  auto binding = common::json::from_text<Binding>(**text);
  NORVALE_TRY(binding);
  return std::move(binding->inherited_directories);
}

void install_apply_checks() {
  auto& hooks = execution::hooks::installed();
  hooks.validate_batch = validate_execution_conn;
  // The engine's slot takes path and identity pairs, so the bound pairs are moved into that form
  // in their bound order.
  hooks.inherited_directories = [](common::sqlite::Connection& conn,
                                   const std::string& execution_id) -> common::Result<execution::hooks::Folders> {
    auto inherited = inherited_directories_conn(conn, execution_id);
    NORVALE_TRY(inherited);
    execution::hooks::Folders folders;
    folders.reserve(inherited->size());
    for (auto& pair : *inherited) folders.emplace_back(std::move(pair.path), std::move(pair.identity));
    return folders;
  };
}

}  // namespace move_batches
