#include "move_batches/validation.hpp"

namespace move_batches {
namespace {

// Batch bindings are not written by this version; one found in a project
// cannot be proved, so it is refused rather than trusted.
constexpr const char* kUnsupportedBinding = "This move belongs to a move batch that this version cannot check";

}  // namespace

std::expected<void, std::string> validate_execution_conn(sqlite::Connection& conn, const execution::Execution& execution) {
  auto st = conn.prepare("SELECT blueprint_id,binding_json FROM move_batch_bindings WHERE execution_id=?1");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, execution.id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return {};
  return std::unexpected(std::string(kUnsupportedBinding));
}

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> inherited_directories_conn(
    sqlite::Connection& conn, const std::string& execution_id) {
  auto st = conn.prepare("SELECT binding_json FROM move_batch_bindings WHERE execution_id=?1");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, execution_id);
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::vector<std::pair<std::string, std::string>>{};
  return std::unexpected(std::string(kUnsupportedBinding));
}

}  // namespace move_batches
