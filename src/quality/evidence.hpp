// The evidence store: what the analyser found for each photo, kept per media
// file so that a photo is analysed once and its evidence reused until the
// file or the analyser changes.
//
// A row is tied to the file as the inventory saw it (size, modification time,
// quick fingerprint) and to the analyser's name and version; a row that no
// longer matches either is invisible, never an error. Stored failures are
// evidence too: a photo that could not be analysed is not tried again until
// it changes. Embedded images are never stored.
//
// Every function works on the caller's connection and opens no transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "grouping/records.hpp"
#include "quality/types.hpp"

namespace quality::evidence {

using common::Result;

using Kind = types::EvidenceKind;

// The "state" of an evidence record and the photo_quality row that keeps it:
// Ready when the analyser measured the photo, Unsupported or Error when it
// could not. Unavailable is never stored: it stands in for a set-aside photo
// that has no evidence. The words live in evidence.cpp alone.
enum class EvidenceState : uint8_t { Ready, Unsupported, Error, Unavailable };

std::string_view word(EvidenceState state);
// The state whose word is exactly `text`; none for any other text.
std::optional<EvidenceState> parse_state(std::string_view text);
// The state an evidence record carries; none when it is no object or its
// "state" is no word of the set.
std::optional<EvidenceState> state_of(const common::json::Value& evidence);

// The analyser name and version stored with the evidence of each kind.
std::string_view analyzer_name(Kind kind);
std::string_view analyzer_version(Kind kind);

// One logical item to analyse or look up, by its representative file.
struct Candidate {
  std::string item_id;  // asset group id, or the media file id of a lone file
  std::string media_file_id;
  std::string path;  // absolute
  std::string quick_fingerprint;
  int64_t size_bytes = 0;
  int64_t modified_ns = 0;
  uint64_t item_bytes = 0;  // all of the item's files, saturating
};

// The candidates of a root's eligible items, in no particular order. The
// representative is the first photo or RAW file in relative-path order,
// unless a PRIMARY one comes later; items without one are left out, and so
// is everything inside the output folder.
[[nodiscard]] Result<std::vector<Candidate>> candidates(common::sqlite::Connection& conn, const std::string& root_id,
                                                        const std::set<std::string>& eligible);

// The file on disk is still the one the inventory described: no symbolic
// link on its path, a regular file, same size, time and quick fingerprint.
bool source_matches(const Candidate& candidate);

// The stored evidence of the candidate's file, whatever its state; none when
// there is none or it no longer matches.
[[nodiscard]] Result<std::optional<common::json::Value>> cached(common::sqlite::Connection& conn,
                                                                const Candidate& candidate, Kind kind);

// `cached` for many candidates of one connection, its statement prepared
// once: every read answers as `cached` would.
class StoredEvidence {
 public:
  [[nodiscard]] static Result<StoredEvidence> open(common::sqlite::Connection& conn, Kind kind);
  [[nodiscard]] Result<std::optional<common::json::Value>> read(const Candidate& candidate);

 private:
  common::sqlite::Connection* conn_ = nullptr;
  Kind kind_ = Kind::Pixel;
  common::sqlite::Statement statement_;
};

// Stores evidence of the analyser of `kind`; false when nothing was stored
// because the file or its inventory row changed. Refuses evidence of another
// analyser ("Quality analyzer version mismatch").
[[nodiscard]] Result<bool> store(common::sqlite::Connection& conn, const Candidate& candidate,
                                 const common::json::Value& evidence, Kind kind);

// Stores {"state", "analyzer", "analyzerVersion", "error"}: state Unsupported
// when asked for exactly its word, else Error. Nothing for portable evidence.
[[nodiscard]] Result<bool> store_failure(common::sqlite::Connection& conn, const Candidate& candidate, Kind kind,
                                         std::string_view state, std::string_view message);

// The review's evidence of the given items: every item whose representative
// file has stored evidence in state "ready", with the capture instant the
// item's own capture time stands on (none when only a file-name date backs
// it) and whether the camera's clock confirmed it. Stored failures are left
// out.
[[nodiscard]] Result<apply::Evidence> load_for_items(common::sqlite::Connection& conn, const std::string& root_id,
                                                     std::span<const ::grouping::Item> items, Kind kind);

// A RAW file by its extension (ASCII case ignored).
bool is_raw_path(std::string_view path);

// Pixel evidence of a RAW file that carries a complete, consistent record of
// the preview it was made from.
bool valid_raw_preview(const common::json::Value& evidence);

inline constexpr uint64_t kMaxSourceBytes = 64ull * 1024 * 1024;

// A whole file's SHA-256 and length; defined for 1 byte to 64 MiB.
struct SourceIdentity {
  std::string sha256;
  uint64_t bytes = 0;
  bool operator==(const SourceIdentity&) const = default;
};

}  // namespace quality::evidence

namespace quality::portable_cache {
// The identity of the candidate's file, read between two checks that the
// file still matches its inventory row; none otherwise.
std::optional<evidence::SourceIdentity> current_source(const evidence::Candidate& candidate);
}  // namespace quality::portable_cache
