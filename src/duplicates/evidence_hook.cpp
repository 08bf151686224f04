#include "duplicates/evidence_hook.hpp"

namespace duplicates {

std::expected<void, std::string> validate_evidence(const json::Value& report, sqlite::Connection& conn) {
  (void)conn;
  // HOOK: the report check (companion membership and duplicate contents
  // re-read from the project) belongs to the duplicate-detection subsystem.
  // Only a report of the right shape passes meanwhile.
  if (!report.is_object()) return std::unexpected(std::string("Duplicate check evidence is unreadable; scan and review again"));
  return {};
}

}  // namespace duplicates
