/*
 * Serves pictures and videos to the page: finds an asset's primary media file, checks the file on
 * disk against its row, and answers with a thumbnail data URL, a preview or original path, or a
 * video path. Each path handed out is granted in a FileScope under the active review, together
 * with the file version seen at that moment; ending the review revokes its grants. Previews are
 * rendered into cache/previews by the native renderer or the sidecar, written under a temporary
 * name, renamed into place, and pruned while recently answered files are spared. Thumbnail and
 * preview requests hold the image-cache lock shared.
 */
#include "preparation/media_access.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/paths.hpp"
#include "common/sidecar_protocol.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/files.hpp"
#include "preparation/inventory.hpp"
#include "preparation/media.hpp"
#include "preparation/native_preview.hpp"
#include "preparation/sidecar.hpp"
#include "preparation/thumbnails.hpp"
#include "store/db.hpp"
#include "store/image_cache_lock.hpp"
#include "store/settings.hpp"

namespace preparation::media {
namespace fs = std::filesystem;

namespace {

constexpr const char* kNotFound = "Photo not found; scan again";
constexpr const char* kPhotoChanged = "Photo changed; scan again";
constexpr const char* kVideoChanged = "Video changed; scan again";
constexpr const char* kCacheInvalid = "Preview cache is invalid";
// Above 40,000,000 bytes a file is not browser readable: preview renders a copy instead, and
// original answers with no path.
constexpr uint64_t kBrowserReadableLimit = 40'000'000;
// A thumbnail file larger than this is refused as an invalid cache rather than inlined as base64.
constexpr uint64_t kInlineThumbnailLimit = 5'000'000;
// Caps the base64 text of a sidecar reply before decoding; 27,000,000 characters decode to at most
// about 20,250,000 bytes.
constexpr size_t kLargestPreviewText = 27'000'000;
// The edge asked of the sidecar for full-size renditions, sent together with originalSize set.
constexpr uint32_t kFullSizeSidecarEdge = 4096;

using common::fail;

// Extension without its dot, ASCII-lowercased: "a.JPG" gives "jpg", and a name with no extension
// gives an empty string.
std::string lower_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  return common::ascii_lowercase(ext);
}

// A cache folder must be a real folder, never a link to somewhere else.
[[nodiscard]] Result<void> real_cache_folder(const fs::path& folder) {
  // Taking the entry's own status, a link to a folder reads as not a directory and fails as an
  // invalid cache.
  auto st = platform::link_status(folder);
  if (!st) return fail("Preview cache unavailable: " + st.error());
  if (!st->is_directory()) return fail(kCacheInvalid);
  return {};
}

[[nodiscard]] Result<fs::path> canonical_path(const fs::path& path) {
  auto c = platform::resolved_path(path);
  if (!c) return fail(c.error());
  return *c;
}

// Files answered recently, by path: the pruning passes over them.
struct Answered {
  std::mutex mutex;
  // Value is when the path was last handed out; prune_previews reads it to spare recent files.
  std::map<std::string, std::chrono::steady_clock::time_point> at;
};
Answered& answered() {
  // Function-local static, built on first use and shared by all threads through its mutex.
  static Answered a;
  return a;
}
void mark_answered(const fs::path& file) {
  std::lock_guard lock(answered().mutex);
  answered().at[file.string()] = std::chrono::steady_clock::now();
}

// Guards active_review; installed_review copies the lookup under it, so the lookup itself runs
// unlocked.
std::mutex review_mutex;
ActiveReview active_review;

// The result says whether the request was queued; pending_or_unavailable maps false to
// Unavailable.
[[nodiscard]] Result<bool> queue_thumbnail(const fs::path& project, const Primary& file) {
  return inventory::thumbnail_requests::request_thumbnail(project, file.id);
}

ThumbnailResult pending_or_unavailable(bool queued) {
  return {queued ? ThumbnailResult::Status::Pending : ThumbnailResult::Status::Unavailable, {}};
}

// Reads the ready thumbnail file inline.
[[nodiscard]] Result<ThumbnailResult> ready_thumbnail(const fs::path& project, const Primary& file) {
  fs::path thumbnail = inventory::thumbnail_path(project, file.id);
  auto st = platform::link_status_if_present(thumbnail);
  if (!st) return fail("Preview unavailable: " + st.error());
  // The row says ready but no file exists: the thumbnail is queued again and answered as pending,
  // or as unavailable when nothing was queued.
  if (!*st) {
    auto queued = queue_thumbnail(project, file);
    if (!queued) return fail(queued.error());
    return pending_or_unavailable(*queued);
  }
  // A directory, a link or an oversized file at the thumbnail path counts as an invalid cache.
  if (!(*st)->is_file() || static_cast<uint64_t>((*st)->size) > kInlineThumbnailLimit) return fail(kCacheInvalid);
  auto bytes = platform::read_file_if_present(thumbnail, platform::Links::Refuse);
  if (!bytes) return fail("Preview unavailable: " + bytes.error());
  // The file disappeared between the status check and the read.
  if (!*bytes) return fail("Preview unavailable: " + common::os_error(ENOENT));
  // Base64 grows the bytes by a third, so the 5,000,000-byte limit yields a URL of roughly 6.7
  // million characters.
  return ThumbnailResult{ThumbnailResult::Status::Ready, "data:image/jpeg;base64," + common::base64_encode(**bytes)};
}

// What the sidecar renders when the helper cannot: the picture written to
// `temporary`, or none when it says it cannot make one.
[[nodiscard]] Result<bool> sidecar_rendition(const fs::path& source, const fs::path& temporary, Rendition rendition,
                                             uint32_t bucket) {
  common::json::Value params = common::json::Value::object();
  params["path"] = source.string();
  // Previews ask for the bucket edge; full size asks for 4096 and sets originalSize.
  params["edge"] = rendition == Rendition::Preview ? bucket : kFullSizeSidecarEdge;
  params["originalSize"] = rendition == Rendition::FullSize;
  auto reply = sidecar::request(common::sidecar_protocol::kLargePreview, params);
  if (!reply) return fail(reply.error().text());
  // Any reply that is not an object with status ready means the sidecar cannot render this file:
  // no picture, but no error either.
  if (!reply->is_object() || !reply->contains("status") || (*reply)["status"] != common::sidecar_protocol::kReady)
    return false;
  const auto& data = (*reply).contains("data") ? (*reply)["data"] : common::json::Value();
  if (!data.is_string()) return fail("Invalid preview response");
  const auto& text = data.get_ref<const std::string&>();
  if (text.size() > kLargestPreviewText) return fail("Preview is too large");
  std::string bytes;
  if (!common::base64_decode(text, bytes)) return fail("Invalid preview response");
  // The decoded picture goes to the temporary path with mode 0644; the caller renames it into
  // place.
  if (auto written = platform::write_whole_file(temporary, bytes, 0644); !written)
    return fail("Preview unavailable: " + written.error());
  return true;
}

}  // namespace

void FileScope::allow(std::string path, platform::FileVersion version, std::string review) {
  std::lock_guard lock(mutex_);
  // A command that read the review just before it ended may grant after.
  if (!review.empty() && ended_.contains(review)) return;
  // A later grant of the same path replaces the earlier one, its version and review included.
  files_.insert_or_assign(std::move(path), Grant{version, std::move(review)});
}

std::optional<platform::FileVersion> FileScope::allows(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second.version;
}

void FileScope::end_review(const std::string& review) {
  std::lock_guard lock(mutex_);
  // An empty review id is never recorded as ended, so grants made outside any review outlive every
  // end_review.
  if (review.empty()) return;
  ended_.insert(review);
  // Drops every grant of that review; grants of other reviews and reviewless grants stay.
  std::erase_if(files_, [&](const auto& entry) { return entry.second.review == review; });
}

FileScope& window_scope() {
  // One scope per process, built on first use.
  static FileScope scope;
  return scope;
}

common::json::Value ThumbnailResult::to_json() const {
  common::json::Value v = common::json::Value::object();
  switch (status) {
    case Status::Ready:
      v["status"] = "ready";
      v["url"] = url;
      break;
    case Status::Pending:
      v["status"] = "pending";
      break;
    case Status::Unavailable:
      v["status"] = "unavailable";
      break;
    case Status::Error:
      v["status"] = "error";
      break;
  }
  return v;
}

Result<Primary> primary(const fs::path& project, std::string_view asset_id) {
  if (auto opened = store::db::open_project(project); !opened) return fail(opened.error().text());
  auto conn = store::db::connect(project);
  if (!conn) return fail(conn.error().text());
  std::optional<std::string> file_id;
  // "file:abc" binds "abc" as ?2 and looks up that media file directly; any other id leaves ?2
  // null, so coalesce falls back to the asset group's primary file.
  if (asset_id.starts_with("file:")) file_id = std::string(asset_id.substr(5));
  // Rows marked missing never match. A root with sort sessions passes only when one of them has a
  // nonzero last_opened; a root with none passes. SQLite's multi-argument max is null when width
  // or height is null.
  auto st = conn->prepare(
      "SELECT m.id, m.root_id, m.absolute_path, r.path, m.size_bytes, m.thumbnail_status, m.media_kind, "
      "m.modified_ns, m.quick_fingerprint, max(m.width, m.height) FROM media_files m "
      "JOIN library_roots r ON r.id = m.root_id "
      "WHERE m.id = coalesce(?2, (SELECT primary_media_file_id FROM asset_groups WHERE id = ?1)) AND m.missing = 0 "
      "AND (NOT EXISTS(SELECT 1 FROM sort_sessions s WHERE s.root_id=m.root_id) "
      "OR EXISTS(SELECT 1 FROM sort_sessions s WHERE s.root_id=m.root_id AND s.last_opened>0))");
  if (!st) return fail(st.error().text());
  st->bind(1, asset_id).bind(2, file_id);
  auto row = st->step();
  if (!row) return fail(row.error().text());
  if (!*row) return fail(kNotFound);
  Primary p;
  p.id = st->text(0);
  p.root_id = st->text(1);
  p.absolute_path = st->text(2);
  p.root_path = st->text(3);
  p.size_bytes = st->int64(4);
  p.thumbnail_status = inventory::parse_thumbnail_status(st->text(5));
  p.media_kind = inventory::stored_media_kind(st->text(6));
  p.modified_ns = st->int64(7);
  p.quick_fingerprint = st->text(8);
  // longest_edge stays empty when either dimension is unknown.
  if (!st->is_null(9)) p.longest_edge = st->int64(9);
  return p;
}

Result<fs::path> checked_source(const Primary& file) {
  // Both sides are resolved before comparing, so the check concerns where the file really lies
  // rather than how its path is spelled.
  auto path = canonical_path(file.absolute_path);
  if (!path) return path;
  auto root = canonical_path(file.root_path);
  if (!root) return root;
  if (!common::paths::strictly_within(path->native(), root->native())) return fail("Photo is outside the source folder");
  auto st = platform::status(*path);
  if (!st) return fail(st.error());
  // Only the size is compared here. A non-file, or a file whose size differs from the row, reads
  // as changed.
  if (!st->is_file() || st->size != file.size_bytes) return fail(kPhotoChanged);
  return path;
}

bool browser_readable(const fs::path& path, uint64_t size) {
  if (size > kBrowserReadableLimit) return false;
  std::string ext = lower_extension(path);
  return ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "webp";
}

bool may_animate(const fs::path& path) {
  std::string ext = lower_extension(path);
  return ext == "gif" || ext == "webp";
}

// Rounds up to 1024, 2048, 3072 or 4096: 1500 gives 2048, 5000 gives 4096, and no edge asks for
// 4096.
uint32_t edge_bucket(std::optional<uint32_t> edge) {
  if (!edge) return 4096;
  for (uint32_t bucket : {1024u, 2048u, 3072u})
    if (*edge <= bucket) return bucket;
  return 4096;
}

Result<ThumbnailResult> thumbnail_result(const fs::path& project, std::string_view asset_id, bool retry_errors) {
  // The shared guard lives until the function returns, across every cache read below.
  auto guard = store::image_cache_lock::read(project);
  if (!guard) return fail(guard.error());
  auto file = primary(project, asset_id);
  if (!file) return fail(file.error());
  if (file->media_kind == inventory::MediaKind::Raw) {
    auto settings = store::settings::get(project);
    if (!settings) return fail(settings.error());
    // With RAW thumbnails turned off, the answer is unavailable without any cache check or
    // queueing.
    if (!settings->show_raw_thumbnails) return ThumbnailResult{ThumbnailResult::Status::Unavailable, {}};
  }
  // Both cache folders must be real folders before any thumbnail file is read or queued.
  for (const fs::path& folder : {project / "cache", inventory::thumbnails_folder(project)})
    if (auto real = real_cache_folder(folder); !real) return fail(real.error());

  using inventory::ThumbnailStatus;
  const bool video_or_raw =
      file->media_kind == inventory::MediaKind::Video || file->media_kind == inventory::MediaKind::Raw;
  // For video and RAW an error is queued again only on request, and the answer stays Error even
  // then.
  if (video_or_raw && file->thumbnail_status == ThumbnailStatus::Error) {
    if (retry_errors) {
      if (auto queued = queue_thumbnail(project, *file); !queued) return fail(queued.error());
    }
    return ThumbnailResult{ThumbnailResult::Status::Error, {}};
  }
  // Unsupported video or RAW files are queued again on every request.
  if (video_or_raw && file->thumbnail_status == ThumbnailStatus::Unsupported) {
    auto queued = queue_thumbnail(project, *file);
    if (!queued) return fail(queued.error());
    return pending_or_unavailable(*queued);
  }
  // Ready is served for any kind, read inline from the thumbnail file.
  if (file->thumbnail_status == ThumbnailStatus::Ready) return ready_thumbnail(project, *file);
  if (file->thumbnail_status == ThumbnailStatus::Pending) {
    // Raised before the root is queued, so that the batch the dispatcher
    // reads next already puts this file first.
    if (auto first = inventory::prioritize_pending_thumbnail(project, file->id); !first)
      fmt::print(stderr, "could not prioritize thumbnail {}: {}\n", file->id, first.error());
    if (auto queued = queue_thumbnail(project, *file); !queued) return fail(queued.error());
    // Resumed only after queueing, so the dispatcher finds the request.
    inventory::resume_pending_thumbnails(project, file->root_id);
    return ThumbnailResult{ThumbnailResult::Status::Pending, {}};
  }
  // For other kinds an error is reported and never queued again.
  if (file->thumbnail_status == ThumbnailStatus::Error) return ThumbnailResult{ThumbnailResult::Status::Error, {}};
  return ThumbnailResult{ThumbnailResult::Status::Unavailable, {}};
}

Result<std::optional<std::string>> grant(const std::optional<fs::path>& path, FileScope& scope,
                                         const std::string& review) {
  // No path means no grant, passed through as an empty answer.
  if (!path) return std::nullopt;
  std::string text = path->string();
  // Paths go out as text, so any that is not valid UTF-8 fails before a grant.
  if (!common::is_valid_utf8(text)) return fail("Invalid photo path encoding");
  auto st = platform::link_status(*path);
  if (!st) return fail(st.error());
  // A link or a non-file at the path fails as not found.
  if (!st->is_file()) return fail(kNotFound);
  // The version recorded is the one from the status just taken.
  scope.allow(text, platform::FileVersion::of(*st), review);
  return text;
}

namespace {

ActiveReview installed_review() {
  std::lock_guard lock(review_mutex);
  return active_review;
}

// The review whose page a grant is for: the active one, none when there is
// none or nobody installed the question.
[[nodiscard]] Result<std::optional<ReviewFolder>> review_of(const fs::path& project) {
  auto lookup = installed_review();
  // With no lookup installed there is no review; grants then carry an empty review id and survive
  // end_review.
  if (!lookup) return std::nullopt;
  return lookup(project);
}

// A picture asked for by the page, with the image-cache lock held shared for
// as long as the request lives.
struct Asked {
  // Declared first, so it is destroyed last: the lock is still held while the other members go.
  store::image_cache_lock::Guard guard;
  Primary file;
  fs::path source;
  std::string review;  // the id of the review the grant is for, or empty
};

[[nodiscard]] Result<Asked> asked(const fs::path& project, std::string_view asset_id) {
  auto guard = store::image_cache_lock::read(project);
  if (!guard) return fail(guard.error());
  auto file = primary(project, asset_id);
  if (!file) return fail(file.error());
  auto source = checked_source(*file);
  if (!source) return fail(source.error());
  auto review = review_of(project);
  if (!review) return fail(review.error());
  // The review is looked up after the source has passed its checks; with no active review the id
  // is empty.
  return Asked{std::move(*guard), std::move(*file), std::move(*source), *review ? (*review)->id : std::string()};
}

}  // namespace

Result<std::optional<std::string>> preview(const fs::path& project, std::string_view asset_id,
                                           std::optional<uint32_t> edge, FileScope& scope) {
  auto a = asked(project, asset_id);
  if (!a) return fail(a.error());
  uint32_t bucket = edge_bucket(edge);
  // GIF and WebP within the size limit are granted as they are, so animation survives, unless
  // their known edge exceeds the bucket; an unknown edge counts as fitting.
  if (may_animate(a->source) && browser_readable(a->source, static_cast<uint64_t>(a->file.size_bytes)) &&
      (!a->file.longest_edge || *a->file.longest_edge <= bucket))
    return grant(a->source, scope, a->review);
  // An empty answer passes through when the sidecar cannot render the file.
  auto cached = cached_preview_path(project, a->file, a->source, Rendition::Preview, bucket);
  if (!cached) return fail(cached.error());
  return grant(*cached, scope, a->review);
}

Result<std::optional<std::string>> original(const fs::path& project, std::string_view asset_id,
                                            std::optional<uint32_t> edge, FileScope& scope) {
  auto a = asked(project, asset_id);
  if (!a) return fail(a.error());
  uint32_t bucket = edge_bucket(edge);
  // The known longest edge already fits the bucket, so the preview covers it and no original is
  // given.
  if (a->file.longest_edge && *a->file.longest_edge <= bucket) return std::nullopt;
  // Large files and formats outside the browser list get no original.
  if (!browser_readable(a->source, static_cast<uint64_t>(a->file.size_bytes))) return std::nullopt;
  // Other browser formats are rendered full size into the cache.
  if (may_animate(a->source)) return grant(a->source, scope, a->review);
  auto cached = cached_preview_path(project, a->file, a->source, Rendition::FullSize, bucket);
  if (!cached) return fail(cached.error());
  return grant(*cached, scope, a->review);
}

Result<std::string> video_url(const fs::path& project, std::string_view asset_id, FileScope& scope) {
  // Unlike previews, this path takes no image-cache lock and never checks that the root path
  // contains the file.
  auto file = primary(project, asset_id);
  if (!file) return fail(file.error());
  if (file->media_kind != inventory::MediaKind::Video) return fail("This asset is not a video");
  auto review = review_of(project);
  if (!review) return fail(review.error());
  // A video needs an active review, and its file must lie inside that review's folder.
  if (!*review) return fail("Choose a source folder first");
  if ((*review)->root_id != file->root_id) return fail("Video is outside the selected source folder");
  auto path = canonical_path(file->absolute_path);
  if (!path) return fail(path.error());
  auto folder = canonical_path((*review)->folder);
  if (!folder) return fail(folder.error());
  if (!common::paths::strictly_within(path->native(), folder->native())) return fail("Video is outside the selected source folder");

  // Size and time before and after the fingerprint: a file written to while
  // it was read is caught by one of the three.
  // The grant is of the file as the last of them saw it.
  platform::FileVersion seen;
  auto unchanged = [&]() -> Result<bool> {
    auto st = platform::status(*path);
    if (!st) return fail(st.error());
    seen = platform::FileVersion::of(*st);
    // The time goes through the same clamping as the stored value, so the two compare like for
    // like.
    return st->is_file() && st->size == file->size_bytes && inventory::modified_ns(*st) == file->modified_ns;
  };
  auto before = unchanged();
  if (!before) return fail(before.error());
  if (!*before) return fail(kVideoChanged);
  auto fingerprint = inventory::quick_fingerprint(*path, static_cast<uint64_t>(file->size_bytes));
  // A failed fingerprint read is reported the same way as a mismatch.
  if (!fingerprint || *fingerprint != file->quick_fingerprint) return fail(kVideoChanged);
  auto after = unchanged();
  if (!after) return fail(after.error());
  if (!*after) return fail(kVideoChanged);

  std::string text = path->string();
  if (!common::is_valid_utf8(text)) return fail("Invalid video path encoding");
  // The grant carries the version captured by the after check.
  scope.allow(text, seen, (*review)->id);
  return text;
}

Result<std::optional<fs::path>> cached_preview_path(const fs::path& project, const Primary& file,
                                                    const fs::path& source, Rendition rendition, uint32_t bucket) {
  fs::path folder = project / "cache" / "previews";
  if (auto real = real_cache_folder(folder); !real) return fail(real.error());
  const std::string prefix = file.id + "-";
  // For id "a", 1000 bytes and time 5 the version is "a-1000-5-sdr-v1-". The bucket 2048 preview
  // is then "a-1000-5-sdr-v1-2048.jpg", and full size ends "full.jpg". A change of size or time
  // changes the name, so an old rendition is never reused.
  const std::string version = fmt::format("{}-{}-{}-sdr-v1-", file.id, file.size_bytes, file.modified_ns);
  const fs::path cached =
      folder / (version + (rendition == Rendition::Preview ? std::to_string(bucket) : std::string("full")) + ".jpg");
  // A non-empty regular file is reused as it is; an empty file or a failed status leads to a fresh
  // render.
  if (auto st = platform::link_status(cached); st && st->is_file() && st->size >= 1) {
    mark_answered(cached);
    return cached;
  }

  // A unique temporary name keeps concurrent renders apart; only the rename below publishes one.
  const fs::path temporary = folder / ("pending-" + common::uuid::v4() + ".jpg");
  bool rendered = false;
  // Videos skip the native renderer and go straight to the sidecar.
  if (file.media_kind != inventory::MediaKind::Video) {
    // A bucket of 0 asks the native renderer for full size.
    auto native = native_preview::render(project, source, temporary, rendition == Rendition::Preview ? bucket : 0);
    if (native) {
      rendered = true;
    } else {
      (void)platform::remove_file_if_present(temporary);
      fmt::print(stderr, "native preview unavailable for {}: {}\n", file.id, native.error());
    }
  }
  if (!rendered) {
    auto made = sidecar_rendition(source, temporary, rendition, bucket);
    if (!made) return fail(made.error());
    // The sidecar cannot render: nothing was written and nothing is granted.
    if (!*made) return std::nullopt;
  }

  // Older versions of this file's renditions are of a file that no longer is.
  if (auto listed = platform::folder_entries(folder)) {
    for (const auto& entry : *listed) {
      std::string name = common::utf8_lossy(entry.name);
      if (name.starts_with(prefix) && !name.starts_with(version)) {
        (void)platform::remove_file_if_present(folder / entry.name);
      }
    }
  }
  // Replaces any file already at the cached name, such as one from a concurrent render.
  if (auto renamed = platform::rename_replacing(temporary, cached); !renamed) {
    (void)platform::remove_file_if_present(temporary);
    return fail("Preview unavailable: " + renamed.error());
  }
  mark_answered(cached);
  // Pruning runs after each new rendition, not when a cached one is reused.
  prune_previews(folder);
  return cached;
}

// Once the folder holds more than kPreviewCacheLimit files, deletes the oldest by modification
// time (ties by path) until kPreviewCacheKeep remain. Files answered within kRecentlyAnswered are
// skipped, and temporary pending files count like any other.
void prune_previews(const fs::path& folder) {
  struct Entry {
    int64_t modified_ns;
    fs::path path;
  };
  std::vector<Entry> entries;
  auto listed = platform::folder_entries(folder);
  if (!listed) return;
  for (const auto& entry : *listed) {
    const fs::path path = folder / entry.name;
    auto st = platform::link_status(path);
    // Entries whose status fails and entries that are not files are left out of the count.
    if (!st || !st->is_file()) continue;
    entries.push_back({inventory::modified_ns(*st), path});
  }
  if (entries.size() <= kPreviewCacheLimit) return;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.modified_ns != b.modified_ns ? a.modified_ns < b.modified_ns : a.path < b.path;
  });

  // Held across the deletions, so mark_answered waits and cannot mark a file while it is being
  // removed.
  std::lock_guard lock(answered().mutex);
  auto now = std::chrono::steady_clock::now();
  // Expired marks are dropped before the recent ones are consulted.
  std::erase_if(answered().at, [&](const auto& item) { return now - item.second > kRecentlyAnswered; });
  size_t excess = entries.size() - kPreviewCacheKeep;
  for (const auto& entry : entries) {
    if (excess == 0) break;
    // The page may still be loading a file it was just given.
    if (answered().at.contains(entry.path.string())) continue;
    (void)platform::remove_file_if_present(entry.path);
    --excess;
  }
}

void set_active_review(ActiveReview lookup) {
  std::lock_guard lock(review_mutex);
  // Replacing the lookup affects grants made from now on; an empty function means no active
  // review.
  active_review = std::move(lookup);
}

}  // namespace preparation::media
