#include "preparation/assets.hpp"
#include "common/error.hpp"

#include <sqlite3.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/uversion.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <memory_resource>
#include <thread>
#include <tuple>
#include <unordered_map>

#include "common/sha256.hpp"
#include "common/text_store.hpp"
#include "common/uuid.hpp"
#include "common/words.hpp"
#include "platform/files.hpp"
#include "platform/this_process.hpp"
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

constexpr const char* kStoredGroups =
    "SELECT primary_media_file_id, id, asset_type, reason, confidence FROM asset_groups ORDER BY rowid";
constexpr const char* kStoredMembers =
    "SELECT asset_group_id, media_file_id, role FROM asset_group_members ORDER BY rowid";

// Feeds one column as read, its kind and length first, so that no two
// different rows feed the same bytes.
void feed(common::Sha256& hash, const common::sqlite::Statement& st, int col) {
  if (st.is_null(col)) {
    hash.update("n", 1);
    return;
  }
  const std::string_view text = st.text_view(col);
  const uint64_t size = text.size();
  hash.update("t", 1);
  hash.update(&size, sizeof size);
  hash.update(text);
}

void feed_real(common::Sha256& hash, double value) {
  hash.update("r", 1);
  hash.update(&value, sizeof value);
}

// What the stored groups are checked by: each group's primary, id, kind,
// reason and confidence, then each member's group, file and role, in the
// order of their rows.
void feed_group(common::Sha256& hash, const common::sqlite::Statement& groups) {
  for (int col = 0; col < 4; ++col) feed(hash, groups, col);
  feed_real(hash, groups.real(4));
}
void feed_member(common::Sha256& hash, const common::sqlite::Statement& members) {
  for (int col = 0; col < 3; ++col) feed(hash, members, col);
}

// Compares the stored groups with the decided ones (`fresh`, whose primaries
// are distinct) in two passes over the stored rows, without copying them: a
// stored group is unchanged when its kind, reason and confidence are equal
// and its members, in the order their rows were written, are the decided
// members in order, with the same roles. Every row read is fed to `stored`.
common::sqlite::Result<Comparison> compare_with_stored(common::sqlite::Connection& conn,
                                                       const std::vector<Group>& fresh, common::Sha256& stored) {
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
  auto groups = conn.prepare(kStoredGroups);
  NORVALE_TRY(groups);
  for (;;) {
    auto row = groups->step();
    NORVALE_TRY(row);
    if (!*row) break;
    feed_group(stored, *groups);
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
  auto members = conn.prepare(kStoredMembers);
  NORVALE_TRY(members);
  for (;;) {
    auto row = members->step();
    NORVALE_TRY(row);
    if (!*row) break;
    feed_member(stored, *members);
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

// The record a regroup leaves when it finds the stored groups to be the ones
// it decided: the code that decided (the program's build id and the ICU
// version, whose case folding makes the stems), a SHA-256 of the inputs as it
// read them and one of the stored groups and members. Inputs and stored rows
// equal to the recorded ones mean the stored groups are this code's groups
// for these inputs, however the project came to this state (a crash between
// a writer's commit and the regroup, another process, a restored copy), so
// the next regroup only renews the token. The record never decides a group:
// a missing, damaged or stale one, or one of other code, only costs a full
// regroup. It lives in the project's cache folder.
struct Record {
  std::string code;
  std::string inputs;
  std::string stored;

  std::string text() const { return code + "\n" + inputs + "\n" + stored + "\n"; }
};

std::filesystem::path record_path(const common::sqlite::Connection& conn) {
  const std::filesystem::path database = conn.filename();
  if (database.empty()) return {};
  return database.parent_path() / "cache" / "asset-groups";
}

// None when the program carries no build id: its groups are never recorded.
std::optional<std::string> grouping_code() {
  auto build = platform::code_identity();
  if (!build) return std::nullopt;
  UVersionInfo version;
  u_getVersion(version);
  char icu[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, icu);
  return *build + " icu " + icu;
}

std::optional<Record> read_record(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  auto text = platform::read_file_if_present(file);
  if (!text || !*text) return std::nullopt;
  Record record;
  std::string_view rest = **text;
  for (std::string* part : {&record.code, &record.inputs, &record.stored}) {
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    *part = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  if (!rest.empty()) return std::nullopt;
  return record;
}

// Written after the regroup's commit; not flushed: a record cut short or
// lost only costs the next rescan a full regroup.
void write_record(const std::filesystem::path& file, const Record& record) {
  if (file.empty()) return;
  if (auto r = platform::make_folders(file.parent_path()); !r) return;
  (void)platform::write_whole_file(file, record.text(), 0644);
}

// The inputs a regroup reads, as it read them: the capture-time entries in
// row order, then the present files in (root, path) order.
struct Inputs {
  struct Time {
    std::string_view file, strength, value;
  };
  struct File {
    std::string_view id, root, relative, extension, kind;
    std::optional<std::string_view> content;
  };
  common::TextStore texts{64 * 1024};
  std::vector<Time> times;
  std::vector<File> files;
};

// Without `in`, the inputs are only hashed.
common::sqlite::Result<void> read_inputs(common::sqlite::Connection& conn, Inputs* in, common::Sha256& hash) {
  auto times =
      conn.prepare("SELECT media_file_id, strength, value_utc_or_local FROM capture_time_evidence ORDER BY rowid");
  NORVALE_TRY(times);
  for (;;) {
    auto row = times->step();
    NORVALE_TRY(row);
    if (!*row) break;
    for (int col = 0; col < 3; ++col) feed(hash, *times, col);
    if (!in) continue;
    in->times.push_back({in->texts.keep(times->text_view(0)), in->texts.keep(times->text_view(1)),
                         in->texts.keep(times->text_view(2))});
  }
  hash.update("|", 1);
  auto files = conn.prepare(
      "SELECT m.id, m.root_id, m.relative_path, m.extension, m.media_kind, m.content_identifier "
      "FROM media_files m WHERE m.missing=0 ORDER BY m.root_id, m.relative_path");
  NORVALE_TRY(files);
  for (;;) {
    auto row = files->step();
    NORVALE_TRY(row);
    if (!*row) break;
    for (int col = 0; col < 6; ++col) feed(hash, *files, col);
    if (!in) continue;
    Inputs::File f{in->texts.keep(files->text_view(0)), in->texts.keep(files->text_view(1)),
                   in->texts.keep(files->text_view(2)), in->texts.keep(files->text_view(3)),
                   in->texts.keep(files->text_view(4)), std::nullopt};
    if (!files->is_null(5)) f.content = in->texts.keep(files->text_view(5));
    in->files.push_back(f);
  }
  return {};
}

// The digest of the stored groups and members and the number of groups, read
// as compare_with_stored reads them.
common::sqlite::Result<std::pair<std::string, uint64_t>> stored_digest(common::sqlite::Connection& conn) {
  common::Sha256 hash;
  uint64_t count = 0;
  auto groups = conn.prepare(kStoredGroups);
  NORVALE_TRY(groups);
  for (;;) {
    auto row = groups->step();
    NORVALE_TRY(row);
    if (!*row) break;
    feed_group(hash, *groups);
    ++count;
  }
  auto members = conn.prepare(kStoredMembers);
  NORVALE_TRY(members);
  for (;;) {
    auto row = members->step();
    NORVALE_TRY(row);
    if (!*row) break;
    feed_member(hash, *members);
  }
  return std::pair{hash.hex_digest(), count};
}

// A read run on a second connection to the caller's database, on a thread
// of its own, while the caller goes on: made once the caller holds the
// write lock, so the read sees the state the caller's transaction changes
// (no other connection can commit meanwhile, and the caller's own changes
// are not committed). Without a second connection, `result` reads on the
// caller's connection.
template <class T>
class ReadBeside {
 public:
  using Read = common::sqlite::Result<T> (*)(common::sqlite::Connection&);
  ReadBeside(common::sqlite::Connection& conn, Read read) : conn_(conn), read_(read) {
    auto own = common::sqlite::Connection::open(conn.filename(), SQLITE_OPEN_READWRITE);
    if (!own || !own->busy_timeout(store::db::kBusyTimeoutMs)) return;
    own_ = std::move(*own);
    reader_ = std::jthread([this] {
      // Rows in order, each page read once: a small page cache will do, and
      // each page of it is memory the thread touches for the first time.
      (void)own_.exec("PRAGMA cache_size=64");
      auto read = common::sqlite::Transaction::deferred(own_);
      if (!read) {
        result_ = std::unexpected(read.error());
        return;
      }
      result_ = read_(own_);
    });
  }

  common::sqlite::Result<T> result() {
    if (!reader_.joinable()) return read_(conn_);
    reader_.join();
    return std::move(result_);
  }

 private:
  common::sqlite::Connection& conn_;
  Read read_;
  common::sqlite::Connection own_;
  common::sqlite::Result<T> result_;
  std::jthread reader_;  // last: joined before the rest goes
};

common::sqlite::Result<std::string> input_digest_of(common::sqlite::Connection& conn) {
  common::Sha256 hash;
  NORVALE_TRY(read_inputs(conn, nullptr, hash));
  return hash.hex_digest();
}

// The groups decided from the inputs, in key order.
std::vector<Group> decide(const Inputs& in) {
  // The best capture time of each file, in one pass over the entries instead
  // of a lookup and a sort per file: the strongest, and of several of equal
  // strength the first the sidecar reported (it lists the original capture
  // before digitisation and modification).
  struct Best {
    int rank;
    std::string_view value;
  };
  std::unordered_map<std::string_view, Best> best;
  {
    using capture_evidence::Strength;
    const std::string ranked[] = {capture_evidence::stored(Strength::Strong),
                                  capture_evidence::stored(Strength::Medium), capture_evidence::stored(Strength::Weak)};
    for (const auto& t : in.times) {
      const int rank = static_cast<int>(std::ranges::find(ranked, t.strength) - std::begin(ranked));
      auto at = best.find(t.file);
      if (at == best.end())
        best.emplace(t.file, Best{rank, t.value});
      else if (rank < at->second.rank)
        at->second = {rank, t.value};
    }
  }
  std::map<GroupKey, std::vector<Media>> lists;
  for (const auto& f : in.files) {
    Media m;
    m.id = f.id;
    m.relative_path = f.relative;
    m.extension = f.extension;
    m.media_kind = inventory::stored_media_kind(f.kind);
    m.stem = unicode_lower(stem_of(name_of(m.relative_path)));
    if (auto time = best.find(m.id); time != best.end()) m.capture_time = parse_capture_time(time->second.value);
    std::string key = f.content && !f.content->empty() ? std::string(kContent) + std::string(*f.content)
                                                       : std::string(kStem) + m.stem;
    lists[{std::string(f.root), folder_of(m.relative_path), std::move(key)}].push_back(std::move(m));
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
  return fresh;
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

  const auto code = grouping_code();
  const auto file = record_path(conn);
  auto record = code ? read_record(file) : std::nullopt;
  if (record && record->code != *code) record.reset();
  std::string token = common::uuid::v4();
  if (record) {
    // Inputs and stored groups as recorded: the stored groups are the ones
    // deciding would give, so only the token is renewed. Both are hashed on
    // connections of their own, from the one state this transaction
    // changes, while the token is renewed; anything else takes the renewal
    // back and regroups in full below.
    auto tx = common::sqlite::Transaction::immediate(conn);
    if (!tx) return fail(tx.error());
    ReadBeside<std::string> input_read(conn, input_digest_of);
    ReadBeside<std::pair<std::string, uint64_t>> stored_read(conn, stored_digest);
    // Every group takes the token: none is left to delete.
    if (auto r = conn.execute("UPDATE OR FAIL asset_groups SET last_resolved_token=?1", {token}); !r)
      return fail(r.error());
    auto input = input_read.result();
    if (!input) return fail(input.error());
    auto stored = stored_read.result();
    if (!stored) return fail(stored.error());
    if (*input == record->inputs && stored->first == record->stored) {
      if (auto r = tx->commit(); !r) return fail(r.error());
      return stored->second;
    }
    if (auto r = tx->rollback(); !r) return fail(r.error());
  }

  common::Sha256 input_hash;
  Inputs inputs;
  {
    // Both reads see one state of the database.
    auto read = common::sqlite::Transaction::deferred(conn);
    if (!read) return fail(read.error());
    if (auto r = read_inputs(conn, &inputs, input_hash); !r) return fail(r.error());
    if (auto r = read->commit(); !r) return fail(r.error());
  }
  const std::string input_digest = input_hash.hex_digest();
  auto tx = common::sqlite::Transaction::immediate(conn);
  if (!tx) return fail(tx.error());

  std::vector<Group> fresh = decide(inputs);
  // Most of a rescan's groups are the ones already stored. Rewriting them
  // all (every member deleted and inserted again, every group looked up and
  // upserted) was most of a rescan's writes; only a group whose kind, reason
  // or members differ is written, the other groups keep their rows and take
  // the token in one statement. The rows left are the ones a rewrite of
  // every group gives.
  common::Sha256 stored_hash;
  auto compared = compare_with_stored(conn, fresh, stored_hash);
  if (!compared) return fail(compared.error());
  const bool unchanged = compared->changed.empty() && compared->cleared.empty() && compared->gone.empty();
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
  // Found as decided: the stored rows are the ones read, the token aside.
  if (code && unchanged) write_record(file, {*code, input_digest, stored_hash.hex_digest()});
  return saved;
}

namespace testing {

common::Result<void> record_stored_groups_as(const std::filesystem::path& project, const std::string& code) {
  auto opened = store::db::open_project(project);
  if (!opened) return std::unexpected(opened.error().text());
  auto conn = store::db::connect(opened->path);
  if (!conn) return std::unexpected(conn.error().message);
  auto read = common::sqlite::Transaction::deferred(*conn);
  if (!read) return std::unexpected(read.error().message);
  common::Sha256 input_hash;
  Inputs inputs;
  if (auto r = read_inputs(*conn, &inputs, input_hash); !r) return std::unexpected(r.error().message);
  auto stored = stored_digest(*conn);
  if (!stored) return std::unexpected(stored.error().message);
  write_record(record_path(*conn), {code, input_hash.hex_digest(), stored->first});
  return {};
}

std::optional<std::string> grouping_code() { return assets::grouping_code(); }

}  // namespace testing

}  // namespace preparation::assets
