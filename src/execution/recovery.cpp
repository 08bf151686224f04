#include "execution/recovery.hpp"

#include <optional>

#include "common/error.hpp"
#include "execution/apply.hpp"
#include "execution/commit.hpp"
#include "execution/executions.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"

namespace execution::recovery {
namespace {
using common::fail;
}  // namespace

common::Result<std::vector<Execution>> recover_pending(const std::filesystem::path& workspace) {
  auto conn = store::connect(workspace);
  if (!conn) return fail(conn.error());
  auto first = pending_ids(*conn);
  if (!first) return fail(first.error());
  // Nothing to do needs no lock, so the answer comes even while a scan or a
  // move works on the project.
  if (first->empty()) return std::vector<Execution>{};

  auto lock = store::lock(workspace);
  if (!lock) return fail(lock.error());
  auto job = store::job_slot::begin(workspace);
  if (!job) return fail(job.error());
  const store::job_slot::JobGuard slot = std::move(job->guard);

  // Another process may have finished one while the lock was not held.
  auto ids = pending_ids(*conn);
  if (!ids) return fail(ids.error());
  std::vector<Execution> out;
  for (const auto& id : *ids) {
    auto e = load(*conn, id);
    if (!e) return fail(e.error());
    auto parent = inverse_parent(*conn, *e);
    if (!parent) return fail(parent.error());
    if (auto r = reconcile_snapshot(*conn, std::move(*e), *parent); !r) return fail(r.error());
    auto after = load(*conn, id);
    if (!after) return fail(after.error());
    out.push_back(std::move(*after));
  }
  return out;
}

}  // namespace execution::recovery
