#include "common/error.hpp"
#include "grouping/input.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "common/key_order.hpp"
#include "common/text_store.hpp"
#include "grouping/devices.hpp"
#include "preparation/assets.hpp"
#include "preparation/capture_evidence.hpp"
#include "preparation/content_gate.hpp"

namespace grouping::input {
namespace {

using Error = std::string;
using FileKind = preparation::inventory::MediaKind;

// ---- capture-time values -------------------------------------------------

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool done() const { return i_ == s_.size(); }
  bool take(char c) {
    if (i_ < s_.size() && s_[i_] == c) return ++i_, true;
    return false;
  }
  bool take_any(std::string_view chars) {
    if (i_ < s_.size() && chars.find(s_[i_]) != std::string_view::npos) return ++i_, true;
    return false;
  }
  // Exactly `width` decimal digits.
  bool digits(size_t width, int64_t& out) {
    if (s_.size() - i_ < width) return false;
    int64_t v = 0;
    for (size_t k = 0; k < width; ++k) {
      const char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += width;
    out = v;
    return true;
  }
  // "." and one or more digits; digits past the ninth are dropped.
  bool fraction(uint32_t& nanos) {
    if (!take('.')) return false;
    size_t n = 0;
    uint32_t v = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      if (n < 9) v = v * 10 + static_cast<uint32_t>(s_[i_] - '0');
      ++n;
      ++i_;
    }
    if (n == 0) return false;
    for (size_t k = n; k < 9; ++k) v *= 10;
    nanos = v;
    return true;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

// YYYY<sep>MM<sep>DD
bool date_part(Cursor& c, char sep, int64_t& y, int64_t& m, int64_t& d) {
  return c.digits(4, y) && c.take(sep) && c.digits(2, m) && c.take(sep) && c.digits(2, d);
}

bool time_part(Cursor& c, int64_t& h, int64_t& mi, int64_t& s) {
  return c.digits(2, h) && c.take(':') && c.digits(2, mi) && c.take(':') && c.digits(2, s);
}

enum class Colon : uint8_t { Optional, Required };

// ±hh:mm, or ±hhmm when the colon is optional; seconds of local minus UTC.
bool offset_part(Cursor& c, Colon colon, int32_t& seconds) {
  int sign = 0;
  if (c.take('+')) sign = 1;
  else if (c.take('-')) sign = -1;
  else return false;
  int64_t h = 0, m = 0;
  if (!c.digits(2, h)) return false;
  const bool had_colon = c.take(':');
  if (colon == Colon::Required && !had_colon) return false;
  if (!c.digits(2, m) || h > 23 || m > 59) return false;
  seconds = sign * static_cast<int32_t>(h * 3600 + m * 60);
  return true;
}

std::optional<DateTime> civil(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s, uint32_t nanos) {
  if (h > 23 || mi > 59 || s > 59) return std::nullopt;
  return DateTime::from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), static_cast<unsigned>(h),
                              static_cast<unsigned>(mi), static_cast<unsigned>(s), nanos);
}

struct Zoned {
  DateTime local;
  int32_t offset_seconds = 0;
};

// RFC 3339: a "T", "t" or space between date and time, an optional fraction,
// and "Z" or ±hh:mm.
std::optional<Zoned> rfc3339(std::string_view v) {
  Cursor c(v);
  int64_t y, mo, d, h, mi, s;
  uint32_t nanos = 0;
  if (!date_part(c, '-', y, mo, d) || !c.take_any("Tt ") || !time_part(c, h, mi, s)) return std::nullopt;
  (void)c.fraction(nanos);
  int32_t offset = 0;
  if (!c.take_any("Zz") && !offset_part(c, Colon::Required, offset)) return std::nullopt;
  if (!c.done()) return std::nullopt;
  auto t = civil(y, mo, d, h, mi, s, nanos);
  if (!t) return std::nullopt;
  return Zoned{*t, offset};
}

// YYYY-MM-DDTHH:MM:SS, an optional fraction, then ±hhmm or ±hh:mm.
std::optional<Zoned> iso_with_offset(std::string_view v) {
  Cursor c(v);
  int64_t y, mo, d, h, mi, s;
  uint32_t nanos = 0;
  if (!date_part(c, '-', y, mo, d) || !c.take('T') || !time_part(c, h, mi, s)) return std::nullopt;
  (void)c.fraction(nanos);
  int32_t offset = 0;
  if (!offset_part(c, Colon::Optional, offset) || !c.done()) return std::nullopt;
  auto t = civil(y, mo, d, h, mi, s, nanos);
  if (!t) return std::nullopt;
  return Zoned{*t, offset};
}

// YYYY-MM-DD HH:MM:SS without offset.
std::optional<DateTime> iso_plain(std::string_view v) {
  Cursor c(v);
  int64_t y, mo, d, h, mi, s;
  if (!date_part(c, '-', y, mo, d) || !c.take(' ') || !time_part(c, h, mi, s) || !c.done()) return std::nullopt;
  return civil(y, mo, d, h, mi, s, 0);
}

// YYYY:MM:DD HH:MM:SS with an optional ±hh:mm or ±hhmm.
std::optional<CaptureTime> exif(std::string_view v) {
  Cursor c(v);
  int64_t y, mo, d, h, mi, s;
  if (!date_part(c, ':', y, mo, d) || !c.take(' ') || !time_part(c, h, mi, s)) return std::nullopt;
  std::optional<int32_t> offset_minutes;
  if (!c.done()) {
    int32_t seconds = 0;
    if (!offset_part(c, Colon::Optional, seconds) || !c.done()) return std::nullopt;
    offset_minutes = seconds / 60;
  }
  auto t = civil(y, mo, d, h, mi, s, 0);
  if (!t) return std::nullopt;
  return CaptureTime::local(*t, offset_minutes);
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// ---- the inventory -------------------------------------------------------

// Evidence rank by source: lower is better; none for a source that does not
// count (or, for the file-name sources, a weak reading).
std::optional<int> rank(std::string_view source, std::string_view strength) {
  namespace evidence = preparation::capture_evidence;
  const auto known = evidence::parse_source(source);
  if (!known || !evidence::counts(*known, evidence::parse_strength(strength))) return std::nullopt;
  return static_cast<int>(*known);
}

// Columns read by type, with the error SQLite's typed readers would give.
// The one query reads what were once three (files, positions, capture
// times); an error names a column by its place in its own part, as before.
class Row {
 public:
  explicit Row(common::sqlite::Statement& st) : st_(st) {}
  // The columns of a part start at `part` and are named from 1 after it
  // (the part's file id), or from 0 for the files' own part.
  [[nodiscard]] std::expected<std::string, Error> text(int col, int part = 0) const {
    if (st_.is_null(col)) return std::unexpected(null_error(col, part));
    return st_.text(col);
  }
  // The same without a copy; valid until the next step.
  [[nodiscard]] std::expected<std::string_view, Error> view(int col, int part = 0) const {
    if (st_.is_null(col)) return std::unexpected(null_error(col, part));
    return st_.text_view(col);
  }
  // Columns first .. first+N-1 as views.
  template <size_t N>
  [[nodiscard]] std::expected<std::array<std::string_view, N>, Error> views(int first = 0, int part = 0) const {
    std::array<std::string_view, N> out;
    for (size_t k = 0; k < N; ++k) {
      auto v = view(first + static_cast<int>(k), part);
      NORVALE_TRY(v);
      out[k] = *v;
    }
    return out;
  }
  // A text column that may be null, without a copy.
  std::optional<std::string_view> opt_view(int col) const {
    if (st_.is_null(col)) return std::nullopt;
    return st_.text_view(col);
  }
  [[nodiscard]] std::expected<double, Error> real(int col, int part = 0) const {
    if (st_.is_null(col)) return std::unexpected(null_error(col, part));
    return st_.real(col);
  }

 private:
  Error null_error(int col, int part) const {
    const int shown = part == 0 ? col : col - part + 1;
    return "Invalid column type Null at index: " + std::to_string(shown) + ", name: " + st_.column_name(col);
  }
  common::sqlite::Statement& st_;
};

bool valid(const Position& p) {
  return std::abs(p.latitude) <= 90 && std::abs(p.longitude) <= 180 && !(p.latitude == 0 && p.longitude == 0);
}

// Places asked once per 0.01° square and load.
class PlaceCache {
 public:
  explicit PlaceCache(const places::Places& places) : places_(places) {}
  std::optional<uint32_t> nearest(const Position& p) {
    const Key key{std::llround(p.latitude * 100), std::llround(p.longitude * 100)};
    auto [it, fresh] = cache_.try_emplace(key);
    if (fresh) it->second = places_.nearest(p.latitude, p.longitude);
    return it->second;
  }

 private:
  using Key = std::pair<int64_t, int64_t>;
  struct Hash {
    size_t operator()(const Key& k) const {
      return std::hash<int64_t>()(k.first) * 1000003u ^ std::hash<int64_t>()(k.second);
    }
  };
  const places::Places& places_;
  std::unordered_map<Key, std::optional<uint32_t>, Hash> cache_;
};

// The root's files joined with their asset members, positions and capture
// times, a row per capture time (the setting is read on every load), in
// path order: read when the tables hold a value the input cannot read, so
// that the error is the first one met in that order.
constexpr std::string_view kItems =
    "SELECT m.id, m.relative_path, m.media_kind, m.content_category, m.metadata_status, m.camera_make, "
    "m.camera_model, gm.asset_group_id, gm.role, g.latitude, g.longitude, e.source, e.value_utc_or_local, "
    "e.strength FROM media_files m "
    "LEFT JOIN asset_group_members gm ON gm.media_file_id = m.id "
    "LEFT JOIN geo_evidence g ON g.media_file_id = m.id "
    "LEFT JOIN capture_time_evidence e ON e.media_file_id = m.id "
    "WHERE m.root_id = ?1 AND m.missing = 0 ORDER BY m.relative_path, e.rowid";
// The same rows read table by table, each front to back in the order it is
// stored, and joined here by file id. Joined by SQLite, every file was
// looked up by id in each of the other three tables: ids are random, so
// each lookup landed on a page of its own, and at 100,000 files most of
// them missed the page cache (the read took 15 times as long as at 10,000).
// The files are put in key order afterwards.
constexpr std::string_view kRootFiles =
    "SELECT id, relative_path, media_kind, content_category, metadata_status, camera_make, camera_model "
    "FROM media_files WHERE root_id = ?1 AND missing = 0 ORDER BY rowid";
constexpr std::string_view kMembers = "SELECT media_file_id, asset_group_id, role FROM asset_group_members";
constexpr std::string_view kPositions = "SELECT media_file_id, latitude, longitude FROM geo_evidence";
constexpr std::string_view kTimes =
    "SELECT media_file_id, source, value_utc_or_local, strength FROM capture_time_evidence ORDER BY rowid";
constexpr std::string_view kPresent = "SELECT count(*) FROM media_files WHERE root_id = ?1 AND missing = 0";

// The tables the input is read from. The thumbnail worker and the
// duplicate and quality passes write other columns of media_files while a
// review is open; only the columns read here count as a change there.
common::sqlite::TableWatch inputs{{"media_files", "asset_group_members", "geo_evidence", "capture_time_evidence"}};

// The last input read, served again while its tables have not changed: a
// review reads it for every answer, and at 100,000 items reading it is most
// of the answer's time. Its items are made anew for each load, so a caller
// may change what it was given.
struct Read;

struct Kept {
  std::string database;
  std::string root_id;
  const places::Places* places = nullptr;
  bool exclude_sent = false;
  int64_t schema = 0;  // the tables' definitions change without a row changing
  uint64_t stamp = 0;
  std::shared_ptr<const Read> read;

  bool serves(const Kept& o) const {
    return stamp == o.stamp && schema == o.schema && database == o.database && root_id == o.root_id &&
           places == o.places && exclude_sent == o.exclude_sent;
  }
};

std::mutex kept_mutex;
std::optional<Kept> kept;

common::Result<std::shared_ptr<Read>> read(common::sqlite::Connection& conn, std::string_view root_id);
SourceItems items_of(const Read& read, const places::Places& places, bool exclude_sent);

}  // namespace

std::optional<CaptureTime> parse_capture_time(std::string_view source, std::string_view value) {
  value = trim(value);
  std::optional<CaptureTime> out;
  using preparation::capture_evidence::TimeSource;
  const auto known = preparation::capture_evidence::parse_source(source);
  if (known == TimeSource::QuicktimeLocal || known == TimeSource::QuicktimeCreated) {
    std::optional<Zoned> z = rfc3339(value);
    if (!z) z = iso_with_offset(value);
    if (z) {
      if (known == TimeSource::QuicktimeLocal || z->offset_seconds != 0)
        out = CaptureTime::local(z->local, z->offset_seconds / 60);
      else
        out = CaptureTime::utc(z->local);
    } else if (auto t = iso_plain(value)) {
      out = CaptureTime::utc(*t);
    }
  } else {
    out = exif(value);
  }
  if (out && out->time.date.year() < 1990) return std::nullopt;
  return out;
}

common::Result<SourceItems> load(common::sqlite::Connection& conn, std::string_view root_id,
                                 const places::Places& places) {
  auto exclude_sent = store::grouping_input::exclude_whatsapp_sent(conn);
  NORVALE_TRY(exclude_sent);
  // A read transaction may still see what was there before the last change.
  std::optional<uint64_t> stamp;
  int64_t schema = 0;
  if (conn.transaction_state() != common::sqlite::TransactionState::Read) {
    // Found first, so that every update after the stamp is judged by the
    // columns of this schema version.
    auto placed = inputs.count_only_columns_read(conn, "media_files", {kItems, kRootFiles, kPresent});
    if (!placed) return std::unexpected(placed.error().message);
    schema = *placed;
    stamp = inputs.stamp();
  }
  Kept key;
  if (stamp) key = Kept{conn.filename(), std::string(root_id), &places, *exclude_sent, schema, *stamp, {}};
  if (!key.database.empty()) {
    std::shared_ptr<const Read> served;
    {
      std::lock_guard held(kept_mutex);
      if (kept && kept->serves(key)) served = kept->read;
    }
    if (served) return items_of(*served, places, *exclude_sent);
  }
  auto files = read(conn, root_id);
  NORVALE_TRY(files);
  SourceItems source = items_of(**files, places, *exclude_sent);
  // Kept only when no change began or ended while it was read.
  const std::optional<uint64_t> after = inputs.stamp();
  if (!key.database.empty() && after && *after == key.stamp) {
    key.read = std::move(*files);
    std::optional<Kept> before;  // freed after the lock is let go
    std::lock_guard held(kept_mutex);
    before = std::exchange(kept, std::move(key));
  }
  return source;
}

namespace {

// A camera as the files name it: the make and the model as stored (either
// may be absent) and the label they give an item, which for most cameras
// does not depend on the item.
struct Camera {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> label;  // none where the item's path decides it
};

// One inventory file as the pass over the root reads it. Its texts live in
// the read's text store; it is small because a library has many of them.
struct Loaded {
  std::string_view path;
  std::string_view key;  // asset group id, or the file's own id
  CaptureTime best_time;
  Position position;
  uint32_t camera = 0;    // into Read::cameras; 0 names no make and no model
  int8_t best_rank = -1;  // none below 0
  bool positioned = false;
  FileKind media_kind = FileKind::Other;
  preparation::content_gate::Category content_category = preparation::content_gate::Category::Gallery;
  // None for a word outside the set.
  std::optional<preparation::inventory::MetadataStatus> metadata_status;
  // Its asset role is exactly "PRIMARY".
  bool primary = false;
  // What its path says, worked out once per read rather than per load.
  bool whatsapp = false;
  bool whatsapp_sent = false;
};

// The files of a root as read, in their assets' order. What is kept between
// loads: the items are made from it again, where copying them would cost as
// much and would be paid on every read from the database as well.
struct Read {
  common::TextStore texts{64 * 1024};
  std::vector<Camera> cameras{Camera{}};
  std::vector<Loaded> files;  // by key, then path, once read whole
  // The heads of the files' keys, side by side with them while they are
  // read (where the reading knows them); emptied once the files are sorted.
  std::vector<uint64_t> heads;
};

// The cameras of a read, each once, looked up by their stored texts.
class Cameras {
 public:
  explicit Cameras(std::vector<Camera>& cameras) : cameras_(cameras) {}

  uint32_t of(std::optional<std::string_view> make, std::optional<std::string_view> model) {
    if (!make && !model) return 0;
    // Files of one camera tend to come one after another.
    if (same(cameras_[last_], make, model)) return last_;
    key_.clear();
    add(make);
    add(model);
    auto [it, fresh] = ids_.try_emplace(key_, static_cast<uint32_t>(cameras_.size()));
    if (fresh) {
      Camera camera{make ? std::optional<std::string>(*make) : std::nullopt,
                    model ? std::optional<std::string>(*model) : std::nullopt, std::nullopt};
      // The path only decides where neither text is left once cleaned.
      if (devices::clean(make) || devices::clean(model)) camera.label = devices::label(make, model, {});
      cameras_.push_back(std::move(camera));
    }
    return last_ = it->second;
  }

 private:
  static bool same(const Camera& c, std::optional<std::string_view> make, std::optional<std::string_view> model) {
    return c.make.has_value() == make.has_value() && c.model.has_value() == model.has_value() &&
           (!make || *c.make == *make) && (!model || *c.model == *model);
  }
  // Length first: the texts may hold any byte.
  void add(std::optional<std::string_view> text) {
    if (!text) {
      key_ += '-';
      return;
    }
    key_ += std::to_string(text->size());
    key_ += ':';
    key_ += *text;
  }

  std::vector<Camera>& cameras_;
  std::unordered_map<std::string, uint32_t> ids_;
  std::string key_;
  uint32_t last_ = 0;
};

// A file of the root from its own row, but for its content category: none
// for one in the output folder.
common::Result<std::optional<Loaded>> loaded_of(const Row& row, Read& out, Cameras& cameras) {
  auto columns = row.views<5>();
  NORVALE_TRY(columns);
  const auto [id, path, kind, category, status] = *columns;
  if (store::grouping_input::in_output_folder(path)) return std::nullopt;
  Loaded loaded;
  loaded.path = out.texts.keep(path);
  loaded.key = out.texts.keep(id);
  loaded.camera = cameras.of(row.opt_view(5), row.opt_view(6));
  loaded.media_kind = preparation::inventory::stored_media_kind(kind);
  loaded.metadata_status = preparation::inventory::parse_metadata_status(status);
  loaded.whatsapp = devices::is_whatsapp(path);
  loaded.whatsapp_sent = store::grouping_input::in_whatsapp_sent_folder(path);
  return loaded;
}

// The content category of the file's row, read after its asset (the order
// in which their errors are met).
common::Result<void> add_category(Loaded& file, const Row& row) {
  auto category = row.view(3);
  NORVALE_TRY(category);
  auto stored = preparation::content_gate::stored_category(*category);
  NORVALE_TRY(stored);
  file.content_category = *stored;
  return {};
}

// The file's asset: its group (the key the file is then sorted by) and
// whether it is the group's primary file.
common::Result<void> add_member(Loaded& file, Read& out, std::optional<std::string_view> group,
                                std::optional<std::string_view> role) {
  if (group) file.key = out.texts.keep(*group);
  if (role) {
    auto read = preparation::assets::stored_member_role(*role);
    NORVALE_TRY(read);
    file.primary = *read == preparation::assets::MemberRole::Primary;
  }
  return {};
}

// The position at columns `first` and `first` + 1, where either is set.
common::Result<void> add_position(Loaded& file, const common::sqlite::Statement& st, const Row& row, int first,
                                  int part) {
  if (st.is_null(first) && st.is_null(first + 1)) return {};
  auto latitude = row.real(first, part);
  NORVALE_TRY(latitude);
  auto longitude = row.real(first + 1, part);
  NORVALE_TRY(longitude);
  const Position p{*latitude, *longitude};
  if (valid(p)) {
    file.position = p;
    file.positioned = true;
  }
  return {};
}

// One capture-time entry (source, value, strength at `first`): the best
// ranked entry gives the file's time, the first of equal rank winning.
common::Result<void> add_time(Loaded& file, const common::sqlite::Statement& st, const Row& row, int first, int part) {
  if (st.is_null(first) && st.is_null(first + 1) && st.is_null(first + 2)) return {};
  auto columns = row.views<3>(first, part);
  NORVALE_TRY(columns);
  const auto [source, value, strength] = *columns;
  const std::optional<int> r = rank(source, strength);
  if (!r) return {};
  if (file.best_rank >= 0 && file.best_rank <= *r) return {};
  if (auto t = parse_capture_time(source, value)) {
    file.best_rank = static_cast<int8_t>(*r);
    file.best_time = *t;
  }
  return {};
}

common::Result<std::shared_ptr<Read>> read_joined(common::sqlite::Connection& conn, std::string_view root_id) {
  // One pass over the root's files: a file comes once per capture-time entry
  // (at least once), its position and asset membership beside it, so nothing
  // needs a lookup by id afterwards. The entries of one file come in their
  // stored order, which decides between equal ranks.
  auto st = conn.prepare(kItems);
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, root_id);
  const Row row(*st);
  constexpr int kPositionPart = 9, kTimePart = 11;

  auto out = std::make_shared<Read>();
  std::vector<Loaded>& files = out->files;
  Cameras cameras(out->cameras);
  bool current_kept = false;  // whether the last file read is in `files`
  std::string current_id;
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error().message);
    if (!*more) break;
    if (files.empty() || current_id != st->text_view(0)) {
      auto loaded = loaded_of(row, *out, cameras);
      NORVALE_TRY(loaded);
      current_id.assign(st->text_view(0));
      current_kept = loaded->has_value();
      if (!current_kept) continue;
      NORVALE_TRY(add_member(**loaded, *out, row.opt_view(7), row.opt_view(8)));
      NORVALE_TRY(add_category(**loaded, row));
      NORVALE_TRY(add_position(**loaded, *st, row, kPositionPart, kPositionPart));
      files.push_back(**loaded);
    } else if (!current_kept) {
      continue;
    }
    NORVALE_TRY(add_time(files.back(), *st, row, kTimePart, kTimePart));
  }
  return out;
}

// The first bytes of a key as a number that orders as they do (shorter
// keys padded with zeros): comparing it decides most comparisons of keys
// without reaching their texts.
uint64_t head_of(std::string_view key) {
  uint64_t head = 0;
  for (size_t i = 0; i < sizeof head; ++i)
    head = head << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0u);
  return head;
}

// The files read, found by id. The other tables' rows mostly come in the
// order of the files they name, as the scan writes them file by file: the
// files from the last one found onwards are tried first, by the heads of
// their ids, which lie side by side in memory. A row that skips further
// ahead (past a long run of files without a position, say) is looked for
// further on, as long as all such looking stays within one pass over the
// heads for each table. Ids sorted by head, whose lookups each land in
// memory of their own, are made only once a row names a file behind the
// last one found, none of this root, or the looking ahead has used up its
// pass.
class FileIds {
 public:
  void add(std::string_view id) {
    ids_.push_back(id);
    heads_.push_back(head_of(id));
  }
  const std::vector<uint64_t>& heads() const { return heads_; }

  // Each table names the files from the first one again.
  void restart() {
    last_ = 0;
    looked_ahead_ = 0;
  }

  std::optional<uint32_t> find(std::string_view id) {
    const uint64_t head = head_of(id);
    const size_t end = std::min(last_ + kAhead, heads_.size());
    for (size_t k = last_; k < end; ++k)
      if (heads_[k] == head && ids_[k] == id) return found(k);
    if (sorted_.size() != ids_.size()) {
      for (size_t k = end; k < heads_.size() && looked_ahead_ < heads_.size(); ++k, ++looked_ahead_)
        if (heads_[k] == head && ids_[k] == id) return found(k);
      sorted_.resize(ids_.size());
      for (uint32_t k = 0; k < sorted_.size(); ++k) sorted_[k] = {heads_[k], k};
      std::ranges::sort(sorted_);
    }
    for (auto at = std::ranges::lower_bound(sorted_, std::pair{head, uint32_t{0}});
         at != sorted_.end() && at->first == head; ++at)
      if (ids_[at->second] == id) return found(at->second);
    return std::nullopt;  // another root's, a missing or an output file's
  }

 private:
  // A few kilobytes of heads: most rows skip fewer files than this before
  // their own.
  static constexpr size_t kAhead = 512;
  uint32_t found(size_t k) {
    last_ = k;
    return static_cast<uint32_t>(k);
  }
  std::vector<std::string_view> ids_;
  std::vector<uint64_t> heads_;
  std::vector<std::pair<uint64_t, uint32_t>> sorted_;
  size_t last_ = 0;
  size_t looked_ahead_ = 0;  // heads looked through past the near ones, by this table's rows
};

// Every row of a table that names a file of `ids`, with that file.
template <typename Each>
common::Result<void> each_row(common::sqlite::Connection& conn, std::string_view query, FileIds& ids,
                              std::vector<Loaded>& files, Each each) {
  auto st = conn.prepare(query);
  if (!st) return std::unexpected(st.error().message);
  const Row row(*st);
  ids.restart();
  for (;;) {
    auto more = st->step();
    if (!more) return std::unexpected(more.error().message);
    if (!*more) return {};
    auto id = row.view(0);
    NORVALE_TRY(id);
    if (auto at = ids.find(*id)) NORVALE_TRY(each(files[*at], *st, row));
  }
}

// The same files as the joined statement in the order they are stored, read
// table by table.
common::Result<std::shared_ptr<Read>> read_tables(common::sqlite::Connection& conn, std::string_view root_id) {
  // One snapshot for the four statements, as for one.
  auto snapshot = common::sqlite::Savepoint::begin(conn, "grouping_input");
  if (!snapshot) return std::unexpected(snapshot.error().message);
  auto out = std::make_shared<Read>();
  std::vector<Loaded>& files = out->files;
  // Sized once: growing would move every file read so far, several times.
  auto present = conn.query_int(kPresent, {std::string(root_id)});
  if (!present) return std::unexpected(present.error().message);
  files.reserve(static_cast<size_t>(present->value_or(0)));
  FileIds ids;
  {
    auto st = conn.prepare(kRootFiles);
    if (!st) return std::unexpected(st.error().message);
    st->bind(1, root_id);
    const Row row(*st);
    Cameras cameras(out->cameras);
    for (;;) {
      auto more = st->step();
      if (!more) return std::unexpected(more.error().message);
      if (!*more) break;
      auto loaded = loaded_of(row, *out, cameras);
      NORVALE_TRY(loaded);
      if (!*loaded) continue;
      NORVALE_TRY(add_category(**loaded, row));
      ids.add((*loaded)->key);
      files.push_back(**loaded);
    }
  }
  // A file's key is its own id until an asset claims it.
  out->heads = ids.heads();
  NORVALE_TRY(each_row(conn, kMembers, ids, files, [&](Loaded& file, auto&, const Row& row) -> common::Result<void> {
    NORVALE_TRY(add_member(file, *out, row.opt_view(1), row.opt_view(2)));
    out->heads[static_cast<size_t>(&file - files.data())] = head_of(file.key);
    return {};
  }));
  NORVALE_TRY(each_row(conn, kPositions, ids, files,
                       [&](Loaded& file, auto& st, const Row& row) { return add_position(file, st, row, 1, 0); }));
  NORVALE_TRY(each_row(conn, kTimes, ids, files,
                       [&](Loaded& file, auto& st, const Row& row) { return add_time(file, st, row, 1, 0); }));
  if (auto r = snapshot->release(); !r) return std::unexpected(r.error().message);
  return out;
}

// Puts the files in the order of their keys, each asset's files in path
// order (a root's paths differ).
void sort_files(Read& read) {
  std::vector<Loaded>& files = read.files;
  // Ordered by the heads of the keys, which reaches into no file; only the
  // files of equal heads (those of one asset, mostly) are compared by their
  // keys and paths.
  const bool known = read.heads.size() == files.size();
  std::vector<common::Keyed> order = common::order_by_key(
      files.size(), [&](size_t i) { return known ? read.heads[i] : head_of(files[i].key); },
      [&](uint32_t a, uint32_t b) {
        if (const int c = files[a].key.compare(files[b].key); c != 0) return c < 0;
        if (const int c = files[a].path.compare(files[b].path); c != 0) return c < 0;
        return a < b;
      });
  read.heads = {};
  // Moved into that order once, in place along the permutation's cycles: the
  // items are made from the files in it on every load a kept read serves,
  // and files visited in key order lay all over memory (ids are random). A
  // sorted copy would be as many fresh pages again, each a fault.
  for (uint32_t start = 0; start < order.size(); ++start) {
    if (order[start].index == start) continue;
    const Loaded first = files[start];
    uint32_t to = start;
    for (;;) {
      const uint32_t from = std::exchange(order[to].index, to);
      if (from == start) {
        files[to] = first;
        break;
      }
      files[to] = files[from];
      to = from;
    }
  }
}

// One item per asset, in the order of their keys, each from its files in
// path order.
SourceItems items_of(const Read& read, const places::Places& places, bool exclude_sent) {
  constexpr size_t kTextsAhead = 16;
  const std::vector<Loaded>& files = read.files;
  SourceItems out;
  out.items.reserve(files.size());
  PlaceCache cache(places);
  std::vector<const Loaded*> list;
  for (size_t begin = 0; begin < files.size();) {
    // The files are in key order, their texts in the order they were read:
    // each file's key and path lie somewhere else in memory. They are asked
    // for a few files ahead, so that the waits overlap.
    if (const size_t ahead = begin + kTextsAhead; ahead < files.size()) {
      __builtin_prefetch(files[ahead].key.data());
      __builtin_prefetch(files[ahead].path.data());
    }
    const std::string_view key = files[begin].key;
    list.clear();
    size_t end = begin;
    for (; end < files.size() && files[end].key == key; ++end) list.push_back(&files[end]);
    begin = end;

    if (exclude_sent && std::any_of(list.begin(), list.end(), [](const Loaded* f) { return f->whatsapp_sent; }))
      continue;
    // Primary files first, then by path; the list is in path order. Most
    // assets are one file, and the partition would ask for a buffer anyway.
    if (list.size() > 1) std::stable_partition(list.begin(), list.end(), [](const Loaded* f) { return f->primary; });
    const auto rep = std::find_if(list.begin(), list.end(),
                                  [](const Loaded* f) { return preparation::inventory::is_picture(f->media_kind); });
    if (rep == list.end()) {
      out.skipped_without_media += list.size();
      continue;
    }
    const Loaded& rep_file = **rep;
    if (rep_file.metadata_status == preparation::inventory::MetadataStatus::Error) {
      out.skipped_metadata_errors += list.size();
      continue;
    }

    Item& item = out.items.emplace_back();
    item.kind = rep_file.media_kind == FileKind::Video ? MediaKind::Video : MediaKind::Photo;
    item.file_count = list.size();
    item.raw_only = rep_file.media_kind == FileKind::Raw;
    int best = -1;
    const Loaded* device_file = nullptr;
    for (const Loaded* f : list) {
      if (f->content_category == preparation::content_gate::Category::Screenshot) item.screenshot = true;
      if (f->whatsapp) item.origin = MediaOrigin::WhatsApp;
      if (f->media_kind == FileKind::Raw) item.has_raw = true;
      if (f->best_rank >= 0 && (best < 0 || f->best_rank < best)) {
        best = f->best_rank;
        item.time = f->best_time;
      }
      if (!item.gps && f->positioned) item.gps = f->position;
      if (!device_file && f->camera != 0) device_file = f;
    }
    if (item.gps) item.place = cache.nearest(*item.gps);
    // A camera without a label of its own names nothing once cleaned, and
    // the representative's path decides.
    const Camera& camera = read.cameras[(device_file ? device_file : &rep_file)->camera];
    item.device = camera.label ? *camera.label : devices::unnamed_label(rep_file.whatsapp);
    item.id = key;
    item.path = rep_file.path;
  }
  return out;
}

common::Result<std::shared_ptr<Read>> read(common::sqlite::Connection& conn, std::string_view root_id) {
  auto files = read_tables(conn, root_id);
  // Read again joined in path order for the error: the first bad row met in
  // that order is the one named.
  if (!files) files = read_joined(conn, root_id);
  NORVALE_TRY(files);
  sort_files(**files);
  return files;
}

}  // namespace

}  // namespace grouping::input
