// Test-only stand-in for the move preview builder: registers the source
// folder and its files in the inventory and stores the PREVIEW execution the
// builder would write for a list of (source, destination) pairs, with real
// fingerprints taken now. Used by the move engine's tests, the crash-test
// driver and the move benchmark; never part of the product.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "common/uuid.hpp"
#include "execution/paths.hpp"
#include "execution/preview.hpp"
#include "execution/records.hpp"
#include "execution/source_directories.hpp"
#include "platform/filesystem.hpp"
#include "store/portable_paths.hpp"

namespace preview_fixture {

// One file to move: an existing source path and the path it should end up at.
struct File {
  std::string source;
  std::string destination;
};

struct Options {
  // Record the source root's subfolders so that the move tidies away those it empties.
  bool capture_source_folders = true;
  // Force every operation to this semantics instead of the same-volume test.
  std::optional<execution::Semantics> semantics;
};

namespace detail {
// Keeps only the database error's message; a void result becomes an empty success, any other its
// value.
template <class T>
common::Result<T> text_error(const std::expected<T, common::sqlite::Error>& r) {
  if (!r) return std::unexpected(r.error().message);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return *r;
  }
}
// lstat does not follow links, so a link counts as present even when it leads nowhere.
inline bool present(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}
}  // namespace detail

// The id of the UNSORTED library root at `root`, added when missing.
inline common::Result<std::string> root_id(common::sqlite::Connection& conn, const std::string& root) {
  // The text comes back as an optional inside the result; an empty optional means no root has this
  // path yet, and one is added.
  auto id = conn.query_text("SELECT id FROM library_roots WHERE path=?1", {root});
  if (!id) return std::unexpected(id.error().message);
  if (*id) return **id;
  // A new root gets a fresh random id and the folder's current filesystem identity.
  std::string fresh = common::uuid::v4();
  auto ident = platform::filesystem::identity(root);
  NORVALE_TRY(ident);
  auto r = conn.execute(
      "INSERT INTO library_roots(id,path,kind,created_at,last_seen_at,filesystem_identity) "
      "VALUES(?1,?2,'UNSORTED','t','t',?3)",
      {fresh, root, *ident});
  if (!r) return std::unexpected(r.error().message);
  return fresh;
}

// Stores the preview; the files must exist below source_root.
inline common::Result<execution::Execution> store(common::sqlite::Connection& conn, const std::string& source_root,
                                                  const std::vector<File>& files, const Options& options = {}) {
  namespace fs = platform::filesystem;
  namespace paths = execution::paths;
  auto root = root_id(conn, source_root);
  NORVALE_TRY(root);
  auto root_identity = fs::identity(source_root);
  NORVALE_TRY(root_identity);

  execution::Execution e;
  e.id = common::uuid::v4();
  e.planId = "plan-" + e.id;
  e.planSignature = std::string(64, '0');
  e.logicalItems = e.physicalFiles = files.size();
  for (size_t k = 0; k < files.size(); ++k) {
    const File& f = files[k];
    execution::Operation op;
    // The ordinal is the file's index and the item id follows it: the third file gets ordinal 2
    // and item-2.
    op.ordinal = k;
    op.itemId = "item-" + std::to_string(k);
    op.mediaFileId = common::uuid::v4();
    op.source = f.source;
    op.destination = f.destination;
    auto destination_parent = paths::parent(f.destination);
    auto source_parent = paths::parent(f.source);
    if (!destination_parent || !source_parent) return std::unexpected(std::string("path without parent"));
    // The partial copy's name is built from the execution id and ordinal and lies beside the
    // destination; the recovery name lies beside the source.
    op.temporary = paths::join(*destination_parent, execution::temporary_name(e.id, k));
    op.sourceRecovery = paths::join(*source_parent, execution::source_recovery_name(e.id, k));
    struct stat st;
    // Measured with lstat; the size and modification time feed both the operation and the
    // media_files row.
    if (::lstat(f.source.c_str(), &st) != 0) return std::unexpected("missing source " + f.source);
    op.sizeBytes = static_cast<uint64_t>(st.st_size);
    auto hash = fs::hash(f.source);
    auto signature = fs::metadata::signature_impl(f.source, false);
    auto identity = fs::identity(f.source);
    if (!hash || !signature || !identity) return std::unexpected("cannot fingerprint " + f.source);
    op.sha256 = *hash;
    op.metadataSignature = *signature;
    op.sourceIdentity = *identity;
    op.sourceRoot = source_root;
    op.sourceRootIdentity = *root_identity;
    // The destination root is the nearest existing folder at or above the destination's parent.
    auto destination_root = execution::preview::nearest_existing(*destination_parent);
    NORVALE_TRY(destination_root);
    op.destinationRoot = *destination_root;
    auto destination_root_identity = fs::identity(*destination_root);
    NORVALE_TRY(destination_root_identity);
    op.destinationRootIdentity = *destination_root_identity;
    if (options.semantics) {
      op.semantics = *options.semantics;
    } else {
      // Unless a choice is forced, a destination root on the source's volume gives SameVolumeMove
      // and any other gives CopyVerifyDelete.
      auto same = fs::same_volume(f.source, op.destinationRoot);
      NORVALE_TRY(same);
      op.semantics = *same ? execution::Semantics::SameVolumeMove : execution::Semantics::CopyVerifyDelete;
    }

    // Missing destination folders, each parent before its children.
    std::vector<std::string> missing;
    // Walks up from the destination's parent until a path exists, collecting the deepest first:
    // for out/a/b/f.jpg with only out present, it collects out/a/b, then out/a.
    for (auto at = destination_parent; at && !detail::present(*at); at = paths::parent(*at)) missing.push_back(*at);
    // Added in reverse so that parents come before children, skipping folders that an earlier file
    // already listed.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
      if (std::find(e.directories.begin(), e.directories.end(), *it) == e.directories.end())
        e.directories.push_back(*it);

    auto relative = store::portable_paths::relative_to(f.source, source_root);
    // A source outside source_root keeps its absolute path as its relative one.
    const std::string rel = relative ? relative->native() : f.source;
    const std::string name = *paths::file_name(f.source);
    // The extension is the text after the last dot, empty when there is none: IMG_1.JPG gives JPG.
    const size_t dot = name.rfind('.');
    // modified_ns is seconds times 10^9 plus nanoseconds, so 2 s and 5 ns give 2000000005.
    auto inserted = conn.execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at,sha256) VALUES(?1,?2,?3,?4,?5,?6,'PHOTO',?7,?8,'q','t',?9)",
        {op.mediaFileId, *root, f.source, rel, name, dot == std::string::npos ? std::string() : name.substr(dot + 1),
         static_cast<int64_t>(op.sizeBytes),
         static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, op.sha256});
    if (!inserted) return std::unexpected(inserted.error().message);
    e.operations.push_back(std::move(op));
  }
  if (options.capture_source_folders) {
    auto folders = execution::source_directories::capture(source_root, true);
    NORVALE_TRY(folders);
    e.sourceDirectories = std::move(*folders);
  }
  // The whole execution is stored once, as its JSON text, under status PREVIEW.
  auto r = conn.execute("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES(?1,?2,?3,'PREVIEW')",
                        {e.id, e.planId, common::json::to_text(e)});
  if (!r) return std::unexpected(r.error().message);
  return e;
}

}  // namespace preview_fixture
