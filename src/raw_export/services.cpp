/*
 * Holds the replaceable services RAW export uses, plus helpers that open a project's active review
 * and take the workspace lock, job slot and connection that changes of a project need.
 */
#include "raw_export/services.hpp"
#include "common/error.hpp"

#include "sort_session/plan.hpp"

namespace raw_export {

Services default_services() {
  Services s;
  s.renderer_setup = [] { return renderer::Setup::standard(); };
  s.review_plan = [](const std::filesystem::path& project) { return sort_session::groups(project); };
  return s;
}

Services& services() {
  // Built from the defaults on first use. Later changes apply to every caller, since each one gets
  // the same object.
  static Services installed = default_services();
  return installed;
}

common::Result<ActiveReview> active_review(common::sqlite::Connection& conn) {
  auto st = conn.prepare(
      "SELECT s.id,s.root_id,r.path FROM sort_sessions s JOIN library_roots r ON r.id=s.root_id WHERE s.active=1");
  if (!st) return std::unexpected(st.error().message);
  auto row = st->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::unexpected(std::string(kNoSource));
  return ActiveReview{st->text(0), st->text(1), st->text(2)};
}

common::Result<Review> open_review(const std::filesystem::path& project) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto review = active_review(*conn);
  NORVALE_TRY(review);
  return Review{std::move(*conn), std::move(*review)};
}

common::Result<Workspace> hold(const std::filesystem::path& project) {
  // Each step runs only after the one before it succeeds: the lock, then the slot, then the
  // connection.
  auto lock = store::lock(project);
  NORVALE_TRY(lock);
  auto slot = store::job_slot::reserve(project);
  NORVALE_TRY(slot);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  return Workspace{std::move(*lock), std::move(*slot), std::move(*conn)};
}

types::Capabilities capabilities() {
  // A Setup that cannot be built becomes an unavailable record, just like a failed probe.
  auto setup = services().renderer_setup();
  if (!setup) return {false, {}, {}, setup.error()};
  return renderer::capabilities(*setup);
}

}  // namespace raw_export
