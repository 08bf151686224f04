// Thumbnails, large previews, originals and videos of assets for the page.
//
// Every answer is checked against the inventory first: a file that changed
// on disk since the scan is refused with a "scan again" text. Thumbnails go
// to the page inline as data URLs; everything else goes as a file path that
// is first granted, i.e. added to the file scope: the list of exact
// canonical files the window's file route may serve (FileScope::allows is
// the route's one question).
//
// Large previews are JPEG files in the bounded cache "cache/previews" of the
// project, named by a version key (file id, size, modification time) so that
// a changed file never gets an old picture. They are made by the embedded
// preview helper, or by the analysis sidecar for videos and when the helper
// fails. The cache holds at most 1,000 files; pruning takes it down to 800,
// oldest first, but never deletes a file answered in the last few seconds
// (the page may still be loading it).
//
// Everything but video_url holds the image-cache lock shared for its whole
// run, so the clean-up of a review's cached images (which holds it
// exclusively) refuses them at once instead of pulling files from under them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "platform/files.hpp"
#include "preparation/file_status.hpp"
#include "preparation/media.hpp"

namespace preparation::media {

using common::Result;

// The files the window's file route may serve: exact paths, no folders, no
// prefixes. Each grant holds the version of the file it was made for (a
// file put at the path later is not that file) and the review that made it:
// closing or replacing a review ends its grants, so the page of one review
// cannot read what another review showed. Safe to use from several threads
// at once.
class FileScope {
 public:
  // Grants the file as it was seen (`version`) to the page of `review` (the
  // review's id; empty for a grant made outside any review). A review
  // already ended grants nothing more.
  void allow(std::string path, platform::FileVersion version, std::string review = {});
  // The granted version of exactly this path; none when it is not granted.
  std::optional<platform::FileVersion> allows(std::string_view path) const;
  // Ends every grant of the review, for the rest of the run.
  void end_review(const std::string& review);

 private:
  struct Grant {
    platform::FileVersion version;
    std::string review;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Grant, std::less<>> files_;
  std::set<std::string, std::less<>> ended_;
};

// The scope of the application's window.
FileScope& window_scope();

// Whether the window's file route may serve this exact canonical path, and
// which version of the file.
inline std::optional<platform::FileVersion> granted(std::string_view canonical_path) {
  return window_scope().allows(canonical_path);
}

// The file an asset stands for.
struct Primary {
  std::string id;
  std::string root_id;
  std::filesystem::path absolute_path;
  std::filesystem::path root_path;
  int64_t size_bytes = 0;
  std::optional<inventory::ThumbnailStatus> thumbnail_status;  // none for a word outside the set
  inventory::MediaKind media_kind = inventory::MediaKind::Photo;
  int64_t modified_ns = 0;
  std::string quick_fingerprint;
  std::optional<int64_t> longest_edge;  // unknown when width or height is
};

struct ThumbnailResult {
  enum class Status { Ready, Pending, Unavailable, Error };
  Status status = Status::Unavailable;
  std::string url;  // Ready: "data:image/jpeg;base64,..."

  // {"status": "ready", "url": ...}, {"status": "pending"}, {"status": "unavailable"}, {"status": "error"}.
  common::json::Value to_json() const;
};

// Which rendition the preview cache makes.
enum class Rendition { Preview, FullSize };

// "file:<media file id>" addresses one file, anything else an asset group's
// primary file. "Photo not found; scan again" when there is none (missing,
// or on a root whose reviews were all removed from the recent list).
[[nodiscard]] Result<Primary> primary(const std::filesystem::path& project, std::string_view asset_id);

// The canonical path of the file, which must lie inside its root and still
// be a regular file of the stored size ("Photo changed; scan again").
[[nodiscard]] Result<std::filesystem::path> checked_source(const Primary& file);

// At most 40,000,000 bytes with the extension jpg, jpeg, png, gif or webp.
bool browser_readable(const std::filesystem::path& path, uint64_t size);
// The extension gif or webp.
bool may_animate(const std::filesystem::path& path);

// The asked longest edge rounded up to 1024, 2048, 3072 or 4096; none gives 4096.
uint32_t edge_bucket(std::optional<uint32_t> edge);

[[nodiscard]] Result<ThumbnailResult> thumbnail_result(const std::filesystem::path& project, std::string_view asset_id,
                                                       bool retry_errors);

// A granted path of a picture at least as large as the edge asks (the
// original itself for a small enough animated picture), or none.
[[nodiscard]] Result<std::optional<std::string>> preview(const std::filesystem::path& project, std::string_view asset_id,
                                                         std::optional<uint32_t> edge, FileScope& scope);

// A granted full-size rendition (or the animated original), or none when the
// preview is already as large as the original or the browser cannot show it.
[[nodiscard]] Result<std::optional<std::string>> original(const std::filesystem::path& project,
                                                          std::string_view asset_id, std::optional<uint32_t> edge,
                                                          FileScope& scope);

// The granted path of a video of the selected review's folder, refused
// ("Video changed; scan again") when its size, time or fingerprint changed.
[[nodiscard]] Result<std::string> video_url(const std::filesystem::path& project, std::string_view asset_id,
                                            FileScope& scope);

// Adds the file at the path, as it is now, to the scope for `review` and
// answers its text; none stays none. The system's text when the path names
// no regular file.
[[nodiscard]] Result<std::optional<std::string>> grant(const std::optional<std::filesystem::path>& path,
                                                       FileScope& scope, const std::string& review = {});

// The cached rendition of the file, made when missing; none when the
// sidecar answered that it cannot make one.
[[nodiscard]] Result<std::optional<std::filesystem::path>> cached_preview_path(const std::filesystem::path& project,
                                                                               const Primary& file,
                                                                               const std::filesystem::path& source,
                                                                               Rendition rendition, uint32_t bucket);

inline constexpr size_t kPreviewCacheLimit = 1000;
inline constexpr size_t kPreviewCacheKeep = 800;
// A file answered this recently is never pruned.
inline constexpr std::chrono::seconds kRecentlyAnswered{10};

// Bounds the preview folder: over kPreviewCacheLimit regular files, the
// oldest (by modification time, then path) are deleted until
// kPreviewCacheKeep remain, passing over files answered recently.
void prune_previews(const std::filesystem::path& folder);

// The review whose folder videos may come from. Filled by the review
// sessions at start-up (they live above this layer).
struct ReviewFolder {
  std::string id;  // the review's own id, which its grants carry
  std::string root_id;
  std::filesystem::path folder;
};
using ActiveReview = std::function<Result<std::optional<ReviewFolder>>(const std::filesystem::path& project)>;
void set_active_review(ActiveReview lookup);

}  // namespace preparation::media
