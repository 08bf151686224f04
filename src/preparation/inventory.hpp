// The inventory walk: brings the media_files rows of one library root up to
// date with its folder on disk, in one transaction.
//
// How one walk goes, and what a failure leaves behind:
//   BEGIN IMMEDIATE (5 s busy timeout)
//   folders depth first, entries in byte order of their names, each offered
//   to the progress tick first (a "stop" ends the walk as cancelled)
//     per file: kind, size, modification time, quick fingerprint; the row at
//     the same relative path, else the one row of this root with the same
//     three values that this walk has not seen (a moved or renamed file keeps
//     its id, metadata, evidence and thumbnail); upsert; metadata queued in
//     batches of 8 for new and changed files; thumbnails renewed when needed
//   rows not seen by this walk are marked missing; the root is classified
//   COMMIT, then the root is handed to the thumbnail queue
// Anything before the commit that fails or is cancelled rolls everything
// back, metadata stored during the walk included: the root stays as the
// previous scan left it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/sqlite.hpp"
#include "preparation/jobs.hpp"
#include "preparation/run.hpp"
#include "store/db.hpp"

namespace preparation::inventory {

class InventoryError {
 public:
  enum class Kind { Project, Root, RootNotFound, RootUnavailable, NotReviewable, Cancelled, InvalidUtf8, Filesystem,
                    Database };

  static InventoryError of(Kind kind, std::string detail = {}) { return InventoryError(kind, std::move(detail)); }
  static InventoryError cancelled() { return of(Kind::Cancelled); }
  static InventoryError filesystem(std::string os_text) { return of(Kind::Filesystem, std::move(os_text)); }
  static InventoryError database(std::string message) { return of(Kind::Database, std::move(message)); }

  Kind kind() const { return kind_; }
  // The sentence the scan puts into its issues.
  std::string text() const;

 private:
  InventoryError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

template <class T>
using Result = std::expected<T, InventoryError>;

struct WalkCounts {
  uint64_t files_found = 0;
  // Files whose content lives only in a cloud provider; none on Linux.
  uint64_t cloud_only = 0;
  // Present files of the root whose metadata could not be read, counted
  // when the walk has written its rows.
  uint64_t metadata_unreadable = 0;
};

// Walks one root of the project. The caller holds the job slot and the
// workspace lock; `progress` is the running scan's tick, whose "stop" answer
// (the cancel flag) ends the walk with "scan cancelled".
[[nodiscard]] Result<WalkCounts> scan_root_with_execution_lock(const std::filesystem::path& project,
                                                               const std::string& root_id,
                                                               const store::job_slot::CancelFlag& cancel,
                                                               preparation::Progress& progress);
// The same walk on the caller's connection to the project's database
// (store::db::connect, outside any transaction); the connection's busy
// timeout and page cache size are as before afterwards.
[[nodiscard]] Result<WalkCounts> scan_root(const store::db::Project& project, common::sqlite::Connection& conn,
                                           const std::string& root_id, const store::job_slot::CancelFlag& cancel,
                                           preparation::Progress& progress);

// Entries a walk never records: names beginning with "." and "Thumbs.db".
bool is_skipped_name(std::string_view name);
// The output folder at any depth: exactly "norvale" in any ASCII case.
bool is_output_folder(std::string_view name);

// The folder of the project's thumbnails: "cache/thumbnails".
std::filesystem::path thumbnails_folder(const std::filesystem::path& project);
// The thumbnail file of a media file: "<id>.jpg" in that folder.
std::filesystem::path thumbnail_path(const std::filesystem::path& project, std::string_view media_file_id);

namespace testing {
// How many entries the walks that start from now on list and read ahead of
// their rows at most (at least one folder's run of them); 0 puts back the
// usual number.
void read_ahead(size_t entries);
}  // namespace testing

}  // namespace preparation::inventory
