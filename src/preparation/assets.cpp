#include "preparation/assets.hpp"
#include "common/error.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory_resource>
#include <tuple>
#include <unordered_map>

#include "common/text_store.hpp"
#include "common/uuid.hpp"
#include "common/words.hpp"
#include "preparation/capture_evidence.hpp"
#include "store/db.hpp"

namespace preparation::assets {
namespace {

// (root id, folder, key); compared in byte order component by component.
using inventory::MediaKind;
using GroupKey = std::tuple<std::string, std::string, std::string>;

constexpr std::array<std::string_view, 5> kRoleWords{"PRIMARY", "SIDECAR", "VIDEO_COMPONENT", "RAW", "AUXILIARY"};

constexpr std::string_view kContent = "content:";
constexpr std::string_view kStem = "stem:";

std::string unicode_lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// The name without its last extension: "a.tar.gz" → "a.tar", "a." → "a";
// a name whose only dot leads it keeps the dot.
std::string stem_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

// Digits at s[at, at+n); -1 when any is not a digit.
int digits(std::string_view s, size_t at, size_t n) {
  if (at + n > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// "YYYY?MM?DD?HH:MM:SS" with the given separators, then optional fraction;
// the seconds since 1970 of that clock time read as UTC and the rest.
std::optional<std::pair<int64_t, std::string_view>> clock_time(std::string_view s, char date_sep,
                                                               std::string_view time_seps, bool fraction) {
  if (s.size() < 19) return std::nullopt;
  int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
  if (s[4] != date_sep || s[7] != date_sep || time_seps.find(s[10]) == std::string_view::npos || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || sec < 0 || sec > 60)
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  std::string_view rest = s.substr(19);
  if (fraction && !rest.empty() && rest[0] == '.') {
    size_t n = 1;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == 1) return std::nullopt;
    rest.remove_prefix(n);
  }
  int64_t days = std::chrono::sys_days(ymd).time_since_epoch().count();
  // A leap second counts as the last second of its minute.
  return std::pair{days * 86400 + h * 3600 + mi * 60 + std::min(sec, 59), rest};
}

// "+HH:MM" / "-HH:MM" as seconds east of UTC.
std::optional<int64_t> numeric_offset(std::string_view s) {
  if (s.size() != 6 || (s[0] != '+' && s[0] != '-') || s[3] != ':') return std::nullopt;
  int h = digits(s, 1, 2), m = digits(s, 4, 2);
  if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
  int64_t off = h * 3600 + m * 60;
  return s[0] == '-' ? -off : off;
}

MemberRole role_of(const Media& m, const std::string& primary_id) {
  if (m.id == primary_id) return MemberRole::Primary;
  switch (m.media_kind) {
    case MediaKind::Sidecar:
      return MemberRole::Sidecar;
    case MediaKind::Video:
      return MemberRole::VideoComponent;
    case MediaKind::Raw:
      return MemberRole::Raw;
    default:
      return MemberRole::Auxiliary;
  }
}

// One group as the run decides it.
struct Group {
  std::string primary_id;
  std::string asset_type;
  std::string reason;
  double confidence = 0;
  std::vector<Media> members;  // in the order their rows are written
};

// How the stored groups stand against the ones this run decided.
struct Comparison {
  std::vector<const Group*> changed;  // to write: new, or stored with another kind, reason or members
  std::vector<std::string> cleared;   // primaries of changed groups that are stored: members to drop
  std::vector<std::string> gone;      // ids of stored groups whose primary is no longer one
};

// Compares the stored groups with the decided ones (`fresh`, whose primaries
// are distinct) in two passes over the stored rows, without copying them: a
// stored group is unchanged when its kind, reason and confidence are equal
// and its members, in the order their rows were written, are the decided
// members in order, with the same roles.
common::sqlite::Result<Comparison> compare_with_stored(common::sqlite::Connection& conn,
                                                       const std::vector<Group>& fresh) {
  // Lookups by id text: the decided group of a primary, the decided group of
  // a stored group's id. Their nodes and the stored ids live in `memory`.
  common::TextStore memory;
  std::pmr::unordered_map<std::string_view, uint32_t> by_primary(memory.resource());
  by_primary.reserve(fresh.size());
  for (uint32_t i = 0; i < fresh.size(); ++i) by_primary.emplace(fresh[i].primary_id, i);
  std::pmr::unordered_map<std::string_view, uint32_t> by_group(memory.resource());
  by_group.reserve(fresh.size());

  enum class State : uint8_t { NotStored, Same, Changed };
  std::vector<State> state(fresh.size(), State::NotStored);
  std::vector<uint32_t> members_seen(fresh.size(), 0);
  Comparison out;
  auto groups = conn.prepare("SELECT primary_media_file_id, id, asset_type, reason, confidence FROM asset_groups");
  NORVALE_TRY(groups);
  for (;;) {
    auto row = groups->step();
    NORVALE_TRY(row);
    if (!*row) break;
    auto at = by_primary.find(groups->text_view(0));
    if (at == by_primary.end()) {
      out.gone.push_back(groups->text(1));
      continue;
    }
    const Group& group = fresh[at->second];
    state[at->second] = groups->text_view(2) == group.asset_type && groups->text_view(3) == group.reason &&
                                groups->real(4) == group.confidence
                            ? State::Same
                            : State::Changed;
    by_group.emplace(memory.keep(groups->text_view(1)), at->second);
  }
  // Each member's group by the group's id, from the pass above; a member of
  // a group that pass did not keep belongs to no decided group.
  auto members = conn.prepare("SELECT asset_group_id, media_file_id, role FROM asset_group_members ORDER BY rowid");
  NORVALE_TRY(members);
  for (;;) {
    auto row = members->step();
    NORVALE_TRY(row);
    if (!*row) break;
    auto at = by_group.find(members->text_view(0));
    if (at == by_group.end() || state[at->second] != State::Same) continue;
    const Group& group = fresh[at->second];
    uint32_t& seen = members_seen[at->second];
    if (seen < group.members.size() && members->text_view(1) == group.members[seen].id &&
        members->text_view(2) == word(role_of(group.members[seen], group.primary_id)))
      ++seen;
    else
      state[at->second] = State::Changed;
  }
  for (uint32_t i = 0; i < fresh.size(); ++i) {
    if (state[i] == State::Same && members_seen[i] == fresh[i].members.size()) continue;
    if (state[i] != State::NotStored) out.cleared.push_back(fresh[i].primary_id);
    out.changed.push_back(&fresh[i]);
  }
  return out;
}

struct Classified {
  std::string asset_type;
  std::string reason;
  double confidence;
  std::string primary_id;
};

// The group a list of files forms, or nothing when each becomes a single.
std::optional<Classified> classify(std::vector<Media>& members, bool content_keyed) {
  std::ranges::stable_sort(members, {}, &Media::relative_path);
  std::vector<const Media*> sidecars, others;
  for (const auto& m : members) (m.media_kind == MediaKind::Sidecar ? sidecars : others).push_back(&m);
  size_t xmp = 0, aae = 0;
  bool stray = false;
  for (const auto* s : sidecars) {
    if (s->extension == "xmp") ++xmp;
    else if (s->extension == "aae") ++aae;
    else stray = true;
  }
  bool sidecars_acceptable = xmp <= 1 && aae <= 1 && !stray;

  auto find = [&](auto pred) -> const Media* {
    auto it = std::ranges::find_if(others, pred);
    return it == others.end() ? nullptr : *it;
  };
  auto is_heic = [](const Media* m) { return m->extension == "heic" || m->extension == "heif"; };
  auto is_mov = [](const Media* m) { return m->extension == "mov"; };
  auto is_raw = [](const Media* m) { return m->media_kind == MediaKind::Raw; };
  auto is_jpeg = [](const Media* m) { return m->extension == "jpg" || m->extension == "jpeg"; };

  if (others.size() == 2) {
    const Media* heic = find(is_heic);
    const Media* mov = find(is_mov);
    if (heic && mov && heic != mov) {
      if ((content_keyed || capture_times_are_close(others)) && sidecars_acceptable)
        return Classified{"LIVE_PHOTO", "COMPATIBLE_STEM_LIVE_PHOTO", 0.92, heic->id};
      return std::nullopt;
    }
    const Media* raw = find(is_raw);
    const Media* jpeg = find(is_jpeg);
    if (raw && jpeg && raw != jpeg) {
      if ((content_keyed || capture_times_are_close(others)) && sidecars_acceptable)
        return Classified{"RAW_PAIR", "SAME_STEM_RAW_JPEG", 0.98, jpeg->id};
      return std::nullopt;
    }
  }
  if (others.size() == 1 && !sidecars.empty() && sidecars_acceptable)
    return Classified{"SIDECAR_GROUP", aae ? "SAME_STEM_SIDECAR" : "SAME_STEM_XMP", 0.98, others[0]->id};
  return std::nullopt;
}

std::string folder_of(std::string_view relative) {
  auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(relative.substr(0, slash));
}

std::string name_of(std::string_view relative) {
  auto slash = relative.rfind('/');
  return std::string(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
}

// Moves each list of sidecars alone under a stem into the one content-keyed
// list of its folder that holds a file of that stem; with none or several
// candidates it stays where it is.
void merge_sidecars(std::map<GroupKey, std::vector<Media>>& lists) {
  std::vector<GroupKey> sidecar_only;
  for (const auto& [key, members] : lists) {
    if (!std::get<2>(key).starts_with(kStem)) continue;
    if (std::ranges::all_of(members, [](const Media& m) { return m.media_kind == MediaKind::Sidecar; }))
      sidecar_only.push_back(key);
  }
  for (const auto& key : sidecar_only) {
    std::string stem = std::get<2>(key).substr(kStem.size());
    auto from = lists.lower_bound({std::get<0>(key), std::get<1>(key), std::string(kContent)});
    std::vector<std::map<GroupKey, std::vector<Media>>::iterator> owners;
    for (auto it = from; it != lists.end() && std::get<0>(it->first) == std::get<0>(key) &&
                         std::get<1>(it->first) == std::get<1>(key) && std::get<2>(it->first).starts_with(kContent);
         ++it)
      if (std::ranges::any_of(it->second, [&](const Media& m) { return m.stem == stem; })) owners.push_back(it);
    if (owners.size() != 1) continue;
    auto node = lists.extract(key);
    auto& target = owners[0]->second;
    std::ranges::move(node.mapped(), std::back_inserter(target));
  }
}

}  // namespace

std::string_view word(MemberRole role) { return common::words::text(kRoleWords, role); }
std::string stored(MemberRole role) { return std::string(word(role)); }
common::Result<MemberRole> stored_member_role(std::string_view text) {
  if (auto role = common::words::parse<MemberRole>(kRoleWords, text)) return *role;
  return common::fail("An asset group in project.sqlite holds an unknown member role: " + std::string(text));
}

std::string AssetError::text() const {
  return (kind_ == Kind::Project ? "project error: " : "database error: ") + detail_;
}

std::optional<int64_t> parse_capture_time(std::string_view s) {
  // RFC 3339: date "T" (or space) time, optional fraction, then "Z" or an offset.
  if (auto t = clock_time(s, '-', "Tt ", true)) {
    auto [seconds, rest] = *t;
    if (rest == "Z" || rest == "z") return seconds;
    if (auto off = numeric_offset(rest)) return seconds - *off;
  }
  if (auto t = clock_time(s, ':', " ", false)) {
    auto [seconds, rest] = *t;
    if (rest.empty()) return seconds;
    if (auto off = numeric_offset(rest)) return seconds - *off;
  }
  return std::nullopt;
}

bool capture_times_are_close(const std::vector<const Media*>& files) {
  if (files.empty()) return false;
  int64_t lo = 0, hi = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!files[i]->capture_time) return false;
    int64_t t = *files[i]->capture_time;
    lo = i == 0 ? t : std::min(lo, t);
    hi = i == 0 ? t : std::max(hi, t);
  }
  return hi - lo < 6;
}

common::sqlite::Result<void> save_group(common::sqlite::Connection& conn, const std::string& primary_id,
                                        const std::string& asset_type, const std::string& reason, double confidence,
                                        const std::string& token, const std::vector<Media>& members) {
  auto existing = conn.query_text("SELECT id FROM asset_groups WHERE primary_media_file_id=?1", {primary_id});
  NORVALE_TRY(existing);
  std::string id = *existing ? **existing : common::uuid::v4();
  auto written = conn.execute(
      "INSERT INTO asset_groups (id, primary_media_file_id, asset_type, confidence, reason, last_resolved_token) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(primary_media_file_id) DO UPDATE SET "
      "asset_type=excluded.asset_type, confidence=excluded.confidence, reason=excluded.reason, "
      "last_resolved_token=excluded.last_resolved_token",
      {id, primary_id, asset_type, confidence, reason, token});
  NORVALE_TRY(written);
  auto insert = conn.prepare("INSERT INTO asset_group_members (asset_group_id, media_file_id, role) VALUES (?1, ?2, ?3)");
  NORVALE_TRY(insert);
  for (const auto& m : members) {
    if (auto r = insert->reset(); !r) return r;
    insert->bind(1, id).bind(2, m.id).bind(3, stored(role_of(m, primary_id)));
    if (auto r = insert->run(); !r) return r;
  }
  return {};
}

std::expected<uint64_t, AssetError> resolve_groups(const std::filesystem::path& project_dir) {
  auto project = store::db::open_project(project_dir);
  if (!project) return std::unexpected(AssetError::project(project.error().text()));
  auto conn = store::db::connect(project->path);
  if (!conn) return std::unexpected(AssetError::database(conn.error().message));
  return resolve_groups(*conn);
}

std::expected<uint64_t, AssetError> resolve_groups(common::sqlite::Connection& conn) {
  auto fail = [](const common::sqlite::Error& e) { return std::unexpected(AssetError::database(e.message)); };
  if (auto r = conn.exec("PRAGMA foreign_keys=ON"); !r) return fail(r.error());

  std::map<GroupKey, std::vector<Media>> lists;
  {
    // Both reads see one state of the database.
    auto read = common::sqlite::Transaction::deferred(conn);
    if (!read) return fail(read.error());
    // The best capture time of each file, read in one pass over the entries
    // instead of a lookup and a sort per file: the strongest, and of several
    // of equal strength the first the sidecar reported (it lists the
    // original capture before digitisation and modification).
    struct Best {
      int rank;
      std::string_view value;
    };
    common::TextStore texts;
    std::pmr::unordered_map<std::string_view, Best> best(texts.resource());
    {
      using capture_evidence::Strength;
      const std::string ranked[] = {capture_evidence::stored(Strength::Strong),
                                    capture_evidence::stored(Strength::Medium),
                                    capture_evidence::stored(Strength::Weak)};
      auto st =
          conn.prepare("SELECT media_file_id, strength, value_utc_or_local FROM capture_time_evidence ORDER BY rowid");
      if (!st) return fail(st.error());
      for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const std::string_view strength = st->text_view(1);
        const int rank = static_cast<int>(std::ranges::find(ranked, strength) - std::begin(ranked));
        auto at = best.find(st->text_view(0));
        if (at == best.end())
          best.emplace(texts.keep(st->text_view(0)), Best{rank, texts.keep(st->text_view(2))});
        else if (rank < at->second.rank)
          at->second = {rank, texts.keep(st->text_view(2))};
      }
    }
    auto st = conn.prepare(
        "SELECT m.id, m.root_id, m.relative_path, m.extension, m.media_kind, m.content_identifier "
        "FROM media_files m WHERE m.missing=0 ORDER BY m.root_id, m.relative_path");
    if (!st) return fail(st.error());
    for (;;) {
      auto row = st->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      Media m;
      m.id = st->text(0);
      m.relative_path = st->text(2);
      m.extension = st->text(3);
      m.media_kind = inventory::stored_media_kind(st->text(4));
      m.stem = unicode_lower(stem_of(name_of(m.relative_path)));
      if (auto time = best.find(m.id); time != best.end()) m.capture_time = parse_capture_time(time->second.value);
      auto content = st->opt_text(5);
      std::string key = content && !content->empty() ? std::string(kContent) + *content : std::string(kStem) + m.stem;
      lists[{st->text(1), folder_of(m.relative_path), std::move(key)}].push_back(std::move(m));
    }
    st = {};
    if (auto r = read->commit(); !r) return fail(r.error());
  }
  merge_sidecars(lists);

  // Every list becomes one group or a single per member, in key order.
  std::vector<Group> fresh;
  for (auto& [key, members] : lists) {
    if (auto group = classify(members, std::get<2>(key).starts_with(kContent))) {
      fresh.push_back({std::move(group->primary_id), std::move(group->asset_type), std::move(group->reason),
                       group->confidence, std::move(members)});
      continue;
    }
    for (auto& m : members) {
      std::string primary = m.id;
      fresh.push_back({std::move(primary), "SINGLE", "UNPAIRED_OR_AMBIGUOUS", 1.0, {std::move(m)}});
    }
  }

  std::string token = common::uuid::v4();
  auto tx = common::sqlite::Transaction::immediate(conn);
  if (!tx) return fail(tx.error());
  // Most of a rescan's groups are the ones already stored. Rewriting them
  // all (every member deleted and inserted again, every group looked up and
  // upserted) was most of a rescan's writes; only a group whose kind, reason
  // or members differ is written, the other groups keep their rows and take
  // the token in one statement. The rows left are the ones a rewrite of
  // every group gives.
  auto compared = compare_with_stored(conn, fresh);
  if (!compared) return fail(compared.error());
  {
    // A group whose primary is no longer one goes with its members; a group
    // that changed loses its members before any is inserted, since a file
    // belongs to one group at a time.
    auto drop_group = conn.prepare("DELETE FROM asset_groups WHERE id=?1");
    if (!drop_group) return fail(drop_group.error());
    auto drop_members = conn.prepare(
        "DELETE FROM asset_group_members WHERE asset_group_id IN "
        "(SELECT id FROM asset_groups WHERE primary_media_file_id=?1)");
    if (!drop_members) return fail(drop_members.error());
    for (auto [drop, keys] : {std::pair{&*drop_group, &compared->gone}, std::pair{&*drop_members, &compared->cleared}})
      for (const auto& key : *keys) {
        if (auto r = drop->reset(); !r) return fail(r.error());
        drop->bind(1, key);
        if (auto r = drop->run(); !r) return fail(r.error());
      }
  }
  // OR FAIL: no copy of every page for the statement to undo itself alone;
  // a failure undoes the whole transaction.
  if (auto r = conn.execute("UPDATE OR FAIL asset_groups SET last_resolved_token=?1", {token}); !r)
    return fail(r.error());
  for (const auto* group : compared->changed)
    if (auto r = save_group(conn, group->primary_id, group->asset_type, group->reason, group->confidence, token,
                            group->members);
        !r)
      return fail(r.error());
  const uint64_t saved = fresh.size();
  if (auto r = conn.execute("DELETE FROM asset_groups WHERE last_resolved_token != ?1", {token}); !r)
    return fail(r.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return saved;
}

}  // namespace preparation::assets
