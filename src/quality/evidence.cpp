/*
 * Turns analyser output into stored photo-quality evidence, and reads that evidence back only
 * while it still fits the file on disk. candidates picks one photo or RAW file per item of a root,
 * preferring a primary member, and sums the item's bytes. store and store_failure write one row
 * per media file, after checking that the file and its media_files row still carry the size,
 * modification time and quick fingerprint the candidate read. cached and StoredEvidence::read
 * return a row only when those values and the current analyser name and version all match. RAW
 * files from the pixel analyser also need a full SHA-256 of the file equal to the one in the
 * evidence, and portable evidence is handed to the portable functions throughout.
 */
#include "quality/evidence.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "common/words.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "preparation/assets.hpp"
#include "preparation/media.hpp"
#include "quality/portable.hpp"
#include "quality/vision.hpp"
#include "store/grouping_input.hpp"

namespace quality::evidence {

namespace {

std::string db_text(const common::sqlite::Error& e) { return e.text(); }

// Only integer JSON values above zero pass; a missing key, a string or a non-integer number gives
// false.
bool positive_integer(const common::json::Value& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() > 0;
  if (it->is_number_integer()) return it->get<int64_t>() > 0;
  return false;
}

// Expects the key to be present and an integer. Callers test it with positive_integer first, so
// the signed branch never meets a negative value to wrap.
uint64_t integer(const common::json::Value& e, const char* key) {
  const auto& v = e.at(key);
  return v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
}

// word and parse_state both use this one list, so the state text written and the text parsed back
// agree.
constexpr std::array<std::string_view, 4> kStateWords{"ready", "unsupported", "error", "unavailable"};

bool text_is(const common::json::Value& e, const char* key, std::initializer_list<std::string_view> allowed) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_string()) return false;
  const auto& s = it->get_ref<const std::string&>();
  return std::find(allowed.begin(), allowed.end(), s) != allowed.end();
}

// Exactly 64 characters from 0-9 and a-f are needed; uppercase hex is rejected.
bool lowercase_hex_digest(const common::json::Value& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_string()) return false;
  const auto& s = it->get_ref<const std::string&>();
  return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Gives nothing unless both the digest and a positive byte count are present.
std::optional<SourceIdentity> identity_in(const common::json::Value& e) {
  if (!lowercase_hex_digest(e, "sourceSha256") || !positive_integer(e, "sourceBytes")) return std::nullopt;
  return SourceIdentity{e["sourceSha256"].get<std::string>(), integer(e, "sourceBytes")};
}

// Pixel evidence of a RAW file is believed only while the file is byte for
// byte the one whose preview was analysed.
bool raw_source_confirmed(const Candidate& candidate, const common::json::Value& evidence) {
  auto first = portable_cache::current_source(candidate);
  if (!first || identity_in(evidence) != first) return false;
  // Hashing a second time catches a file that changed after the first hash was compared. The cost
  // is that the whole file is read twice.
  return portable_cache::current_source(candidate) == first;
}

// A missing or non-numeric value becomes SQL NULL; numbers are stored as double.
common::sqlite::Param number_column(const common::json::Value& e, const char* key) {
  auto it = e.find(key);
  if (it == e.end() || !it->is_number()) return common::sqlite::Null{};
  return it->get<double>();
}

}  // namespace

std::string_view word(EvidenceState state) { return common::words::text(kStateWords, state); }

std::optional<EvidenceState> parse_state(std::string_view text) {
  return common::words::parse<EvidenceState>(kStateWords, text);
}

// A non-object, or a missing or non-string state, gives nothing; any other text is left to
// parse_state.
std::optional<EvidenceState> state_of(const common::json::Value& evidence) {
  if (!evidence.is_object()) return std::nullopt;
  auto it = evidence.find("state");
  if (it == evidence.end() || !it->is_string()) return std::nullopt;
  return parse_state(it->get_ref<const std::string&>());
}

// The pixel analyser is stored under the name pillow. The name is part of the stored-evidence
// lookup and of the RAW preview check.
std::string_view analyzer_name(Kind kind) {
  switch (kind) {
    case Kind::Vision: return "vision";
    case Kind::Pixel: return "pillow";
    case Kind::Portable: return "portable";
  }
  return "";
}

// The pixel version is the one the analyser carried in the application
// writes; a new one there makes every stored photo's evidence invisible, so
// it is made again.
std::string_view analyzer_version(Kind kind) {
  switch (kind) {
    case Kind::Vision: return "vision-spike-1";
    case Kind::Pixel:
      return "pixel-spike-5";
    case Kind::Portable: return portable::kAnalyzerVersion;
  }
  return "";
}

// Only the part after the last '/' is looked at, and its extension after the last dot is compared
// in lowercase. So "a/B.CR2" is RAW, while ".nef" (dot at the start) and "nef" (no dot) are not.
bool is_raw_path(std::string_view path) {
  const size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = common::ascii_lowercase(name.substr(dot + 1));
  static constexpr std::string_view kRaw[] = {"arw", "cr2", "cr3", "dng", "nef", "orf",
                                              "raf", "rw2", "pef", "srw", "raw"};
  return std::find(std::begin(kRaw), std::end(kRaw), ext) != std::end(kRaw);
}

// Evidence is a usable RAW preview only when it is a ready result of the current pixel analyser,
// with the expected decoder, codec and orientation source, and its sizes pass the bounds below.
bool valid_raw_preview(const common::json::Value& e) {
  if (!e.is_object()) return false;
  for (const char* key : {"width", "height", "decodedWidth", "decodedHeight", "sensorWidth", "sensorHeight", "sourceBytes"})
    if (!positive_integer(e, key)) return false;
  if (!lowercase_hex_digest(e, "sourceSha256")) return false;
  if (state_of(e) != EvidenceState::Ready || !text_is(e, "analyzer", {"pillow"}) ||
      !text_is(e, "analyzerVersion", {analyzer_version(Kind::Pixel)}) ||
      !text_is(e, "rawPreviewDecoder", {portable::kRawPreviewDecoder}) ||
      !text_is(e, "rawPreviewCodec", {"bitmap-jpeg", "jpeg"}) ||
      !text_is(e, "rawPreviewOrientationSource", {"embeddedExif", "rawContainer"}))
    return false;
  const uint64_t w = integer(e, "width"), h = integer(e, "height");
  const uint64_t dw = integer(e, "decodedWidth"), dh = integer(e, "decodedHeight");
  if (w != integer(e, "sensorWidth") || h != integer(e, "sensorHeight")) return false;
  // The area limit is tested by division so the product cannot overflow. For example, w = 20000
  // allows h up to 10000, and h = 10001 is rejected.
  if (w > 200'000'000 || h > 200'000'000 / w) return false;
  // Each decoded side must be at least 64, which also keeps the division free of zero, and their
  // product may be at most 40,000,000.
  if (dw < 64 || dh < 64 || dw > 40'000'000 / dh) return false;
  // Neither decoded side may exceed 32 times the other: 64 by 2048 passes and 64 by 2049 fails.
  if (dw > 32 * dh || dh > 32 * dw) return false;
  return integer(e, "sourceBytes") <= kMaxSourceBytes;
}

// The item id is the asset group when the file belongs to one, and the file itself otherwise; an
// ungrouped file counts as primary through ?2. Rows arrive in relative-path order, and that order
// decides which file represents an item.
Result<std::vector<Candidate>> candidates(common::sqlite::Connection& conn, const std::string& root_id,
                                          const std::set<std::string>& eligible) {
  auto st = conn.prepare(
      "SELECT coalesce(gm.asset_group_id,m.id),m.id,m.absolute_path,m.media_kind,m.size_bytes,m.modified_ns,"
      "m.quick_fingerprint,coalesce(gm.role,?2),m.relative_path FROM media_files m LEFT JOIN "
      "asset_group_members gm ON gm.media_file_id=m.id WHERE m.root_id=?1 AND m.missing=0 ORDER BY m.relative_path");
  if (!st) return std::unexpected(db_text(st.error()));
  using preparation::assets::MemberRole;
  st->bind(1, root_id).bind(2, stored(MemberRole::Primary));

  struct Entry {
    Candidate candidate;
    bool has_representative = false;
    bool representative_primary = false;
  };
  std::map<std::string, Entry> items;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(db_text(row.error()));
    if (!*row) break;
    const std::string item_id = st->text(0);
    if (!eligible.contains(item_id)) continue;
    if (store::grouping_input::in_output_folder(st->text(8))) continue;
    // The entry is made before the kind check, so an item's bytes include every member file with a
    // positive size, not only its photos.
    Entry& entry = items[item_id];
    entry.candidate.item_id = item_id;
    const int64_t size = st->int64(4);
    if (size > 0) entry.candidate.item_bytes = saturating_add(entry.candidate.item_bytes, static_cast<uint64_t>(size));
    using preparation::inventory::MediaKind;
    const MediaKind kind = preparation::inventory::stored_media_kind(st->text(3));
    if (kind != MediaKind::Photo && kind != MediaKind::Raw) continue;
    auto role = preparation::assets::stored_member_role(st->text(7));
    // A role text that cannot be read fails the whole call.
    if (!role) return std::unexpected(role.error());
    const bool primary = *role == MemberRole::Primary;
    // The first photo or RAW file in path order represents the item, and a later primary member
    // replaces it only while the current one is not primary. For non-primary x, then primary y,
    // then primary z, the result is y.
    if (entry.has_representative && !(primary && !entry.representative_primary)) continue;
    entry.has_representative = true;
    entry.representative_primary = primary;
    entry.candidate.media_file_id = st->text(1);
    entry.candidate.path = st->text(2);
    entry.candidate.size_bytes = size;
    entry.candidate.modified_ns = st->int64(5);
    entry.candidate.quick_fingerprint = st->text(6);
  }
  std::vector<Candidate> out;
  // Items with no photo or RAW member are dropped here, and the result is in item-id order.
  for (auto& [id, entry] : items)
    if (entry.has_representative) out.push_back(std::move(entry.candidate));
  return out;
}

// Checks stop at the first difference. The path may contain no symbolic link, and link_status
// looks at the entry itself, so a link never passes as a regular file.
bool source_matches(const Candidate& candidate) {
  const std::filesystem::path path(candidate.path);
  if (!platform::filesystem::no_symlinks(path)) return false;
  const auto st = platform::link_status(path);
  if (!st || !st->is_file()) return false;
  const int64_t size = st->size;
  if (size != candidate.size_bytes) return false;
  auto modified = preparation::inventory::modified_ns(path);
  if (!modified || *modified != candidate.modified_ns) return false;
  auto fingerprint = preparation::inventory::quick_fingerprint(path, static_cast<uint64_t>(size));
  return fingerprint && *fingerprint == candidate.quick_fingerprint;
}

namespace {

// Both the evidence row and the current media_files row must carry the candidate's size, time and
// fingerprint. Evidence for an earlier state of the file, another analyser or another analyser
// version is therefore never returned.
constexpr std::string_view kStoredEvidence =
    "SELECT q.evidence_json FROM photo_quality q JOIN media_files m ON m.id=q.media_file_id WHERE "
    "q.media_file_id=?1 AND q.size_bytes=?2 AND q.modified_ns=?3 AND q.quick_fingerprint=?4 AND q.analyzer=?5 "
    "AND q.analyzer_version=?6 AND m.size_bytes=?2 AND m.modified_ns=?3 AND m.quick_fingerprint=?4 AND m.missing=0";

// The order matches the placeholders ?1 to ?6 of kStoredEvidence.
std::vector<common::sqlite::Param> stored_evidence_params(const Candidate& candidate, Kind kind) {
  return {candidate.media_file_id,
          candidate.size_bytes,
          candidate.modified_ns,
          candidate.quick_fingerprint,
          std::string(analyzer_name(kind)),
          std::string(analyzer_version(kind))};
}

// The stored text of a candidate's evidence, believed or not.
[[nodiscard]] Result<std::optional<common::json::Value>> believed(const std::optional<std::string>& text,
                                                                  const Candidate& candidate, Kind kind) {
  // No stored row means no evidence, not an error; text that does not parse is an error.
  if (!text) return std::optional<common::json::Value>();
  auto evidence = common::json::parse(*text);
  NORVALE_TRY(evidence);
  // RAW pixel evidence that fails the preview check or the hash check is treated as absent, not as
  // an error.
  if (kind == Kind::Pixel && is_raw_path(candidate.path) &&
      !(valid_raw_preview(*evidence) && raw_source_confirmed(candidate, *evidence)))
    return std::optional<common::json::Value>();
  return std::optional<common::json::Value>(std::move(*evidence));
}

}  // namespace

Result<std::optional<common::json::Value>> cached(common::sqlite::Connection& conn, const Candidate& candidate,
                                                  Kind kind) {
  if (kind == Kind::Portable) return portable::cached(conn, candidate);
  auto text = conn.query_text(kStoredEvidence, stored_evidence_params(candidate, kind));
  if (!text) return std::unexpected(db_text(text.error()));
  return believed(*text, candidate, kind);
}

Result<StoredEvidence> StoredEvidence::open(common::sqlite::Connection& conn, Kind kind) {
  StoredEvidence reader;
  // The reader keeps only a pointer, so the connection must outlive it; portable readers prepare
  // no statement.
  reader.conn_ = &conn;
  reader.kind_ = kind;
  if (kind == Kind::Portable) return reader;
  auto st = conn.prepare(kStoredEvidence);
  if (!st) return std::unexpected(db_text(st.error()));
  reader.statement_ = std::move(*st);
  return reader;
}

Result<std::optional<common::json::Value>> StoredEvidence::read(const Candidate& candidate) {
  if (kind_ == Kind::Portable) return portable::cached(*conn_, candidate);
  statement_.bind_all(stored_evidence_params(candidate, kind_));
  auto row = statement_.step();
  if (!row) return std::unexpected(db_text(row.error()));
  const std::optional<std::string> text = *row ? statement_.opt_text(0) : std::nullopt;
  // Reset at once, as a statement run to its end would be: no read stays
  // open between two candidates.
  if (auto reset = statement_.reset(); !reset) return std::unexpected(db_text(reset.error()));
  return believed(text, candidate, kind_);
}

Result<bool> store(common::sqlite::Connection& conn, const Candidate& candidate, const common::json::Value& evidence, Kind kind) {
  if (kind == Kind::Portable) return portable::store(conn, candidate, evidence);
  // A changed source is answered false, not an error: the evidence is simply not kept. A wrong
  // shape or analyser, by contrast, is an error.
  if (!source_matches(candidate)) return false;
  if (!evidence.is_object()) return std::unexpected("Invalid quality evidence");
  if (!text_is(evidence, "analyzer", {analyzer_name(kind)}) ||
      !text_is(evidence, "analyzerVersion", {analyzer_version(kind)}))
    return std::unexpected("Quality analyzer version mismatch");
  if (kind == Kind::Pixel && is_raw_path(candidate.path)) {
    if (!valid_raw_preview(evidence)) return std::unexpected("Invalid RAW preview evidence");
    // An invalid preview is an error, but a file whose hash no longer matches only gives false.
    if (!raw_source_confirmed(candidate, evidence)) return false;
  }
  const std::string os = os_version().empty() ? "unknown" : os_version();

  // The database row is checked as well as the disk, so nothing is written for a file the database
  // now records differently or marks missing.
  auto unchanged = conn.query_int(
      "SELECT EXISTS(SELECT 1 FROM media_files WHERE id=?1 AND size_bytes=?2 AND modified_ns=?3 AND "
      "quick_fingerprint=?4 AND missing=0)",
      {candidate.media_file_id, candidate.size_bytes, candidate.modified_ns, candidate.quick_fingerprint});
  if (!unchanged) return std::unexpected(db_text(unchanged.error()));
  // No row and a zero both mean the file's row changed or went missing.
  if (!*unchanged || **unchanged == 0) return false;

  const common::json::Value clean = vision::strip_images(evidence);
  // The descriptor is kept as the bytes of its JSON text, under featurePrint for vision and
  // descriptor otherwise. It is NULL when absent, and it is read from the image-stripped copy that
  // is also what gets stored.
  const char* descriptor_key = kind == Kind::Vision ? "featurePrint" : "descriptor";
  common::sqlite::Param descriptor = common::sqlite::Null{};
  if (clean.contains(descriptor_key)) {
    const std::string text = common::json::write(clean[descriptor_key]);
    descriptor = std::vector<uint8_t>(text.begin(), text.end());
  }
  common::sqlite::Param faces = common::sqlite::Null{};
  if (clean.contains("faces") && !clean["faces"].is_null()) faces = common::json::write(clean["faces"]);
  common::sqlite::Param utility = common::sqlite::Null{};
  if (clean.contains("utility") && clean["utility"].is_boolean()) utility = int64_t(clean["utility"].get<bool>());
  // Evidence without a string state is stored as error.
  const std::string state = clean.contains("state") && clean["state"].is_string()
                                ? clean["state"].get<std::string>()
                                : std::string(word(EvidenceState::Error));

  // There is one row per media file, so a newer result from any analyser replaces every column of
  // the old one.
  auto written = conn.execute(
      "INSERT INTO photo_quality(media_file_id,size_bytes,modified_ns,quick_fingerprint,analyzer,analyzer_version,"
      "os_version,descriptor,sharpness,sharpness_tile_max,dark_clip,bright_clip,uniformity,faces_json,"
      "horizon_degrees,aesthetics,utility,state,evidence_json) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,"
      "?14,?15,?16,?17,?18,?19) ON CONFLICT(media_file_id) DO UPDATE SET size_bytes=excluded.size_bytes,"
      "modified_ns=excluded.modified_ns,quick_fingerprint=excluded.quick_fingerprint,analyzer=excluded.analyzer,"
      "analyzer_version=excluded.analyzer_version,os_version=excluded.os_version,descriptor=excluded.descriptor,"
      "sharpness=excluded.sharpness,sharpness_tile_max=excluded.sharpness_tile_max,dark_clip=excluded.dark_clip,"
      "bright_clip=excluded.bright_clip,uniformity=excluded.uniformity,faces_json=excluded.faces_json,"
      "horizon_degrees=excluded.horizon_degrees,aesthetics=excluded.aesthetics,utility=excluded.utility,"
      "state=excluded.state,evidence_json=excluded.evidence_json",
      {candidate.media_file_id, candidate.size_bytes, candidate.modified_ns, candidate.quick_fingerprint,
       std::string(analyzer_name(kind)), std::string(analyzer_version(kind)), os, descriptor,
       number_column(clean, "sharpness"), number_column(clean, "sharpnessTileMax"), number_column(clean, "darkClip"),
       number_column(clean, "brightClip"), number_column(clean, "uniformity"), faces,
       number_column(clean, "horizonDegrees"), number_column(clean, "aesthetics"), utility, state,
       common::json::write(clean)});
  if (!written) return std::unexpected(db_text(written.error()));
  return true;
}

Result<bool> store_failure(common::sqlite::Connection& conn, const Candidate& candidate, Kind kind, std::string_view state,
                           std::string_view message) {
  // Portable failures are not stored, and the call reports false.
  if (kind == Kind::Portable) return false;
  common::json::Value failure = common::json::Value::object();
  // Only unsupported is kept as given; every other state text, unknown ones included, is stored as
  // error.
  const bool unsupported = parse_state(state) == EvidenceState::Unsupported;
  failure["state"] = std::string(word(unsupported ? EvidenceState::Unsupported : EvidenceState::Error));
  failure["analyzer"] = std::string(analyzer_name(kind));
  failure["analyzerVersion"] = std::string(analyzer_version(kind));
  failure["error"] = std::string(message);
  // The failure goes through store, so the same source and database checks apply and the call may
  // return false.
  return store(conn, candidate, failure, kind);
}

}  // namespace quality::evidence

namespace quality::portable_cache {

// Hashes the whole file in 64 KiB chunks. The on-disk checks run both before and after, so the
// digest belongs to the file the candidate describes.
std::optional<evidence::SourceIdentity> current_source(const evidence::Candidate& candidate) {
  if (!evidence::source_matches(candidate)) return std::nullopt;
  std::ifstream file(candidate.path, std::ios::binary);
  if (!file) return std::nullopt;
  common::Sha256 hash;
  uint64_t total = 0;
  char buffer[65536];
  bool ok = true;
  while (file) {
    file.read(buffer, sizeof buffer);
    const auto n = static_cast<size_t>(file.gcount());
    if (n == 0) break;
    total += n;
    // A file larger than kMaxSourceBytes is given up as soon as the limit is passed, without
    // hashing the rest.
    if (total > evidence::kMaxSourceBytes) {
      ok = false;
      break;
    }
    hash.update(buffer, n);
  }
  if (file.bad()) ok = false;
  // A read error or an empty file gives nothing.
  if (!ok || total == 0) return std::nullopt;
  if (!evidence::source_matches(candidate)) return std::nullopt;
  return evidence::SourceIdentity{hash.hex_digest(), total};
}

}  // namespace quality::portable_cache
