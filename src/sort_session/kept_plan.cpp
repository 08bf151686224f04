#include "sort_session/kept_plan.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "common/error.hpp"
#include "platform/filesystem.hpp"
#include "platform/time_zone.hpp"
#include "store/connection.hpp"
#include "store/db.hpp"
#include "store/roots.hpp"

namespace sort_session::plan {

namespace fs = std::filesystem;

using common::Result;

namespace {

// Everything a plan depends on besides the database's content, and the
// database's change count as the keeper's own connection saw it.
struct Key {
  int64_t data_version = 0;
  Session session;
  std::vector<std::string> output_names;
  std::string zone_rules;
  bool keeps_fallback_offset = false;
  bool operator==(const Key&) const = default;
};

struct Slot {
  fs::path project;
  std::string database;  // the identity of the file the watch was opened on
  std::optional<common::sqlite::Connection> watch;
  std::optional<Key> key;
  std::shared_ptr<const Members> kept;
};

// `g_mutex` is held through a whole lookup or derivation, so that a page
// asked while the review's request derives waits for what it keeps;
// `g_watch_mutex` only while the watch is used or replaced, which every
// derivation's stamp does. Taken in that order.
std::mutex g_mutex;
std::mutex g_watch_mutex;
// Never destroyed: its connection would close after the SQLite layer's own
// statics at exit. The system takes the descriptors back.
Slot& g_slot = *new Slot;
bool g_last_answer_kept = false;

[[nodiscard]] Result<std::string> database_identity(const fs::path& project) {
  return platform::filesystem::identity(store::db::database_file(project));
}

// Whether the slot's watch is on the project's database file as it is now.
bool watches(const Slot& slot, const fs::path& project) {
  if (!slot.watch || slot.project != project) return false;
  auto identity = database_identity(project);
  return identity && *identity == slot.database;
}

// The slot's watch on the project's database, opened again when the project
// or its database file is another one; what was kept goes with the old one.
[[nodiscard]] Result<void> watch(Slot& slot, const fs::path& project) {
  if (watches(slot, project)) return {};
  std::lock_guard watching(g_watch_mutex);
  slot = Slot{};
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  auto opened = database_identity(project);
  NORVALE_TRY(opened);
  slot.project = project;
  slot.database = std::move(*opened);
  slot.watch = std::move(*conn);
  return {};
}

// The session and what a plan of it depends on outside the database, read
// now, after the database's change count.
struct Now {
  Session session;
  Key key;
};

[[nodiscard]] Result<Now> now(Slot& slot, const fs::path& project) {
  NORVALE_TRY(watch(slot, project));
  Result<std::optional<int64_t>> version = std::unexpected(std::string());
  {
    std::lock_guard watching(g_watch_mutex);
    auto counted = slot.watch->query_int("PRAGMA data_version");
    if (!counted) return std::unexpected(counted.error().message);
    version = *counted;
  }
  auto session = available_session(project);
  NORVALE_TRY(session);
  Key key{version->value_or(0),
          *session,
          {},
          platform::time_zone::rules_key(),
          platform::time_zone::keeps_offset(session->settings.fallback_utc_offset_minutes)};
  return Now{std::move(*session), std::move(key)};
}

bool still_holds(const Slot& slot, const Key& key) {
  if (!slot.kept || !slot.key) return false;
  const Key& kept = *slot.key;
  if (kept.data_version != key.data_version || kept.session != key.session || kept.zone_rules != key.zone_rules ||
      kept.keeps_fallback_offset != key.keeps_fallback_offset)
    return false;
  auto names = output_names(key.session);
  return names && *names == kept.output_names;
}

// Keeps the groups and items of a fresh derivation when nothing it read lies
// outside what the key covers.
std::shared_ptr<const Members> keep(Slot& slot, Key key, const Derived& derived) {
  auto members = std::make_shared<Members>(Members{derived.session, derived.source.items, derived.plan.groups,
                                                   derived.plan.special, derived.plan.utc_offsets});
  slot.key.reset();
  slot.kept.reset();
  if (derived.read_files || platform::time_zone::rules_key() != key.zone_rules ||
      platform::time_zone::keeps_offset(key.session.settings.fallback_utc_offset_minutes) != key.keeps_fallback_offset)
    return members;
  key.output_names = derived.output_names;
  slot.key = std::move(key);
  slot.kept = members;
  return members;
}

}  // namespace

// Writes through the watch when it watches the project's database, as
// opened now.
Result<std::vector<store::roots::LibraryRoot>> stamped_roots(const fs::path& project) {
  std::lock_guard watching(g_watch_mutex);
  if (watches(g_slot, project)) {
    auto roots = store::roots::list_roots(*g_slot.watch);
    if (!roots) return std::unexpected(e(roots.error()));
    return std::move(*roots);
  }
  auto roots = store::roots::list_roots(project);
  if (!roots) return std::unexpected(e(roots.error()));
  return std::move(*roots);
}

namespace {

// A derivation of the scope from the session read now; what was kept goes
// when it fails, what it gives is kept when it may be.
[[nodiscard]] Result<std::pair<Derived, std::shared_ptr<const Members>>> derive_now(const fs::path& project,
                                                                                    Now current, Scope scope) {
  auto derived = [&]() -> Result<Derived> {
    auto conn = store::connect(project);
    NORVALE_TRY(conn);
    return assemble(*conn, std::move(current.session), scope);
  }();
  // A derivation of a big review parses every photo's evidence: its peak
  // goes back to the system, not kept by the heap for ever.
  store::db::give_back_memory();
  if (!derived) {
    g_slot.key.reset();
    g_slot.kept.reset();
    return std::unexpected(derived.error());
  }
  auto members = keep(g_slot, std::move(current.key), *derived);
  return std::pair{std::move(*derived), std::move(members)};
}

}  // namespace

Result<std::shared_ptr<const Members>> members(const fs::path& project) {
  std::lock_guard lock(g_mutex);
  g_last_answer_kept = false;
  auto current = now(g_slot, project);
  NORVALE_TRY(current);
  if (still_holds(g_slot, current->key)) {
    g_last_answer_kept = true;
    return g_slot.kept;
  }
  auto derived = derive_now(project, std::move(*current), Scope::Members);
  NORVALE_TRY(derived);
  return std::move(derived->second);
}

Result<Derived> derive_and_keep(const fs::path& project) {
  std::lock_guard lock(g_mutex);
  auto current = now(g_slot, project);
  NORVALE_TRY(current);
  auto derived = derive_now(project, std::move(*current), Scope::Review);
  NORVALE_TRY(derived);
  return std::move(derived->first);
}

namespace testing {

bool last_answer_kept() {
  std::lock_guard lock(g_mutex);
  return g_last_answer_kept;
}

}  // namespace testing

}  // namespace sort_session::plan
