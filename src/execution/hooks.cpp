/*
 * Builds the engine's default answer for each hook slot and keeps one process-wide Hooks object.
 * defaults() fills every slot with a lambda that reads only the project database: a batch binding,
 * a RAW export job or a stored RAW export plan found for the execution becomes a refusal text, and
 * a duplicate report passes when it is a JSON object. installed() returns a function-local static
 * built from defaults() on its first call, and every caller shares that object.
 */
#include "execution/hooks.hpp"
#include "common/error.hpp"

namespace execution::hooks {
namespace {

// Batch bindings are not written by the engine alone; one found in a project
// cannot be proved, so it is refused rather than trusted.
constexpr const char* kUnsupportedBinding = "This move belongs to a move batch that this version cannot check";

// EXISTS yields 0 or 1, and a missing row counts as 0, so only an existing binding row makes this
// true. A database error becomes its message.
[[nodiscard]] common::Result<bool> has_binding(common::sqlite::Connection& conn, const std::string& execution_id) {
  auto found = conn.query_int("SELECT EXISTS(SELECT 1 FROM move_batch_bindings WHERE execution_id=?1)", {execution_id});
  if (!found) return std::unexpected(found.error().message);
  return found->value_or(0) != 0;
}

}  // namespace

Hooks defaults() {
  Hooks h;
  h.validate_duplicate_evidence = [](const common::json::Value& report,
                                     common::sqlite::Connection&) -> common::Result<void> {
    if (!report.is_object())
      return std::unexpected(std::string("Duplicate check evidence is unreadable; scan and review again"));
    return {};
  };
  // This slot and inherited_directories both refuse as soon as any binding row names the
  // execution, whatever batch it belongs to.
  h.validate_batch = [](common::sqlite::Connection& conn, const Execution& execution) -> common::Result<void> {
    auto bound = has_binding(conn, execution.id);
    NORVALE_TRY(bound);
    if (*bound) return std::unexpected(std::string(kUnsupportedBinding));
    return {};
  };
  h.inherited_directories = [](common::sqlite::Connection& conn,
                               const std::string& execution_id) -> common::Result<Folders> {
    auto bound = has_binding(conn, execution_id);
    NORVALE_TRY(bound);
    if (*bound) return std::unexpected(std::string(kUnsupportedBinding));
    return Folders{};
  };
  h.invalidate_raw_export = [](common::sqlite::Connection& conn, const std::string& move_id) -> common::Result<void> {
    auto job = conn.query_text("SELECT id FROM raw_export_jobs WHERE execution_id=?1", {move_id});
    if (!job) return std::unexpected(job.error().message);
    // With no job row there is nothing to stop, so the Undo may be recorded.
    if (!*job) return {};
    // An export job found here cannot be stopped safely by the engine alone,
    // so the Undo is not recorded over it.
    return std::unexpected(std::string("The RAW export of this move cannot be stopped by this version"));
  };
  // This slot always returns none, so a preview built with the defaults carries no plan and its
  // planSignature is left unchanged.
  h.raw_export_plan = [](const std::filesystem::path&, const std::map<std::string, std::string>&,
                         Execution&) -> common::Result<std::optional<RawExportPlan>> { return std::nullopt; };
  h.stored_raw_export_plan = [](common::sqlite::Connection& conn,
                                const std::string& execution_id) -> common::Result<std::optional<common::json::Value>> {
    auto found = conn.query_int("SELECT EXISTS(SELECT 1 FROM raw_export_plans WHERE execution_id=?1)", {execution_id});
    if (!found) return std::unexpected(found.error().message);
    if (found->value_or(0) != 0)
      return std::unexpected(std::string("The RAW export plan of this move cannot be read by this version"));
    return std::nullopt;
  };
  return h;
}

Hooks& installed() {
  // The language initialises this once, on the first call. Later calls return the same object, so
  // slots written at start-up are seen by every later reader.
  static Hooks hooks = defaults();
  return hooks;
}

}  // namespace execution::hooks
