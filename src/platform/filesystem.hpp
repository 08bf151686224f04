// File identity, content hash and metadata signature, and the file-system
// operations of the move engine that never overwrite anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"
#include "platform/workers.hpp"

namespace platform::filesystem {

using Path = std::filesystem::path;
using common::Result;

// "unix:{device}:{inode}" of a file status; the device as unsigned 64-bit decimal.
std::string identity_text(const FileStatus& st);

// Identity of the path's own metadata; a symbolic link is refused.
[[nodiscard]] Result<std::string> identity(const Path& path);

inline constexpr std::string_view kLinkInPath = "Symbolic link in execution path: ";

// Fails with "Symbolic link in execution path: {path}" when the path or any
// ancestor is a symbolic link; components that do not exist yet are allowed.
[[nodiscard]] Result<void> no_symlinks(const Path& path);

// Folders that no_symlinks calls sharing it found free of symbolic links,
// each with every folder above it (or found missing, which is allowed): the
// paths of a batch in a few folders then walk those folders once. Keep it
// only for paths checked together, before anything changes the folders.
using LinkFreeFolders = std::unordered_set<std::string>;

// no_symlinks, skipping the folders in `known` and adding those it checked.
[[nodiscard]] Result<void> no_symlinks(const Path& path, LinkFreeFolders& known);

// no_symlinks sharing `known`, giving what it saw at the path itself (none
// when nothing is there): a caller that looks at the path next needs no
// second call.
[[nodiscard]] Result<std::optional<FileStatus>> no_symlinks_status(const Path& path, LinkFreeFolders& known);

// What no_symlinks_status sees at the path itself: its status (none when
// nothing is there), or the refusal of a link or of a path that cannot be
// looked at. Asked beforehand (on another thread, say), it stands in for
// that first look.
using OwnStatus = Result<std::optional<FileStatus>>;
[[nodiscard]] OwnStatus own_status(const Path& path);

// no_symlinks_status with the path's own status already asked.
[[nodiscard]] Result<std::optional<FileStatus>> no_symlinks_status(const Path& path, LinkFreeFolders& known,
                                                                   const OwnStatus& own);

// Whether the identities of a and b name the same device.
[[nodiscard]] Result<bool> same_volume(const Path& a, const Path& b);

// lstat succeeds (a dangling symbolic link exists); "not found" is false.
[[nodiscard]] Result<bool> exists(const Path& path);

// SHA-256 of the file's bytes, 64 lowercase hex digits.
[[nodiscard]] Result<std::string> hash(const Path& path);

// Extended attributes as (name, value) pairs sorted by name bytes.
using Attributes = std::vector<std::pair<std::string, std::string>>;

namespace metadata {

// SHA-256 over modification time, write protection, mode, owner, group,
// extended attributes and ACL of the file (following symbolic links); never
// its size or content. The attribute "com.apple.provenance" counts only when
// include_provenance is true.
[[nodiscard]] Result<std::string> signature_impl(const Path& path, bool include_provenance);

// All extended attributes of the open file.
[[nodiscard]] Result<Attributes> attributes(int fd);

// The text of the open file's extended ACL, "" when it has none.
[[nodiscard]] Result<std::string> acl(int fd);

}  // namespace metadata

// attributes and acl of one open file or folder, nothing removed.
[[nodiscard]] Result<std::pair<Attributes, std::string>> directory_attributes(int fd);

// What a planned operation recorded about its source file.
struct Planned {
  uint64_t size_bytes = 0;
  std::string_view sha256;
  std::string_view metadata_signature;
};

// Whether the path is still the planned source: a regular file of the planned
// size, with the expected identity when one is given, and the planned metadata
// signature (recorded with or without "com.apple.provenance"). Every error
// counts as no.
bool unchanged(const Path& path, const Planned& planned, std::optional<std::string_view> expected_identity);

// unchanged, judged on the path's own status just taken (`seen`, none when
// nothing was there) instead of taking it again.
bool unchanged(const Path& path, const std::optional<FileStatus>& seen, const Planned& planned,
               std::optional<std::string_view> expected_identity);

// The metadata-signature half of unchanged alone: whether the file at the
// path has the planned signature (with or without "com.apple.provenance").
// unchanged(path, seen, ...) is the status half of `seen` and this.
bool planned_signature(const Path& path, const Planned& planned);

// unchanged(path, seen, ...) with its signature half already answered.
bool unchanged(const std::optional<FileStatus>& seen, bool signature_matches, const Planned& planned,
               std::optional<std::string_view> expected_identity);

// unchanged, and the content hash equals the planned one.
bool matches(const Path& path, const Planned& planned, std::optional<std::string_view> expected_identity);

// ---- Operations that never overwrite ----

// Atomic rename that fails when `to` exists (the EEXIST text); one volume only.
[[nodiscard]] Result<void> rename_exclusive(const Path& from, const Path& to);

// Creates the empty temporary file exclusively (mode 0600), flushes its
// folder and returns the temporary file's identity. The source must be
// readable first.
[[nodiscard]] Result<std::string> copy_exclusive(const Path& source, const Path& temporary);

// Copies content and metadata into the existing temporary file, flushes it and
// checks that its metadata signature equals the source's.
[[nodiscard]] Result<void> copy_bytes(const Path& source, const Path& temporary);

// "Copy metadata differs from source; source retained" unless the metadata
// signatures of a and b are equal.
[[nodiscard]] Result<void> verify_metadata(const Path& a, const Path& b);

// "Directory is not writable: {path}" unless the folder is writable and searchable.
[[nodiscard]] Result<void> writable_directory(const Path& path);

// Flushes a folder after entries in it were created, renamed or removed.
[[nodiscard]] Result<void> sync_dir(const Path& path);

// Flushes a file, twice.
[[nodiscard]] Result<void> sync_file(const Path& path);

// hash of every path on the worker pool, in item order.
std::vector<Result<std::string>> hash_all(const std::vector<Path>& paths);

// Flush of every path on the worker pool, in item order.
std::vector<Result<void>> sync_data_all(const std::vector<Path>& paths);

// Before files are renamed within their volume: makes each file's data and
// metadata durable by the time a later flush on that volume (of a folder or
// a file) returns; results in item order. On a file system whose journal
// records a renamed file's whole inode with the rename (XFS, ext4 with its
// journal) a file with every page already written needs nothing more, as
// the flush that makes the rename durable carries it too; on ext4 without
// its journal the volume is written out once (syncfs) for all its files;
// any other file is flushed (on the worker pool).
std::vector<Result<void>> write_out_all(const std::vector<Path>& paths);

namespace detail {
// The threads of a batch of `items` file jobs: at most 8.
unsigned worker_count(size_t items);
}  // namespace detail

// Runs job(item) for every item on the worker pool (platform/workers.hpp),
// at most 8 threads; results in item order. A result that was never stored
// (its job threw) reads workers::kDidNotFinish.
template <class Job, class R = std::invoke_result_t<Job&, const Path&>>
std::vector<R> parallel(const std::vector<Path>& items, Job job) {
  if (items.empty()) return {};
  std::vector<std::optional<R>> slots(items.size());
  workers::each(
      items.size(), detail::worker_count(items.size()), [&](size_t i) { return job(items[i]); },
      [&](size_t i, R&& result) { slots[i].emplace(std::move(result)); });
  std::vector<R> out;
  out.reserve(items.size());
  for (auto& slot : slots) {
    if (slot) {
      out.push_back(std::move(*slot));
    } else {
      out.push_back(R(std::unexpect, std::string(workers::kDidNotFinish)));
    }
  }
  return out;
}

}  // namespace platform::filesystem
