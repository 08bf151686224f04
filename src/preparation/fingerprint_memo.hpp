// Quick fingerprints remembered between walks of one root, so that a rescan
// reads only the files that may have changed since the last one.
//
// Reading each file's first and last 64 KiB and hashing them was most of a
// rescan of an unchanged tree. A fingerprint is remembered with the status
// of the file it was read from: device, inode, size, modification time and
// change time. The walk takes a remembered fingerprint only when all five
// are still the same, so it gets the value that reading the file again gives:
//   - a write of the content moves the change time, and no program can set
//     it back (tools that put a modification time back cannot), on the file
//     systems `platform::change_times_kept_by_system` names; on any other,
//     and on another device than the root's, every file is read;
//   - a fingerprint is remembered only when the file's change time lies at
//     least `kSettled` before the walk began: a write in the same tick of
//     the change-time clock as the status that was read could otherwise go
//     unseen; such a file is read again next time;
//   - the status is the one read before the fingerprint: a write between the
//     two moves the change time away from the remembered one.
// The memo lives in the project's cache folder, one file per root, written
// whole (to a temporary file renamed over the old one, not flushed) once the
// walk has met every file, beside the walk's commit, and ends in a SHA-256
// of what comes before: a file that is damaged, cut short or of another
// layout is ignored and every file read. What it holds is true of the files
// whatever becomes of the walk's rows, so a walk that fails after saving it
// leaves a memo as good as one saved after a commit.
// It never decides anything about the rows: the walk compares the
// fingerprint with the row exactly as it compares one just read.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"

namespace preparation::inventory {

class FingerprintMemo {
 public:
  // How long before the walk a change time must lie for its fingerprint to
  // be remembered.
  static constexpr std::chrono::seconds kSettled{2};

  // The memo of the root with this id in the project, for a walk of the root
  // folder starting now; empty when there is none or it cannot be used.
  static FingerprintMemo load(const std::filesystem::path& project, const std::string& root_id,
                              const std::filesystem::path& root_folder);

  // The bytes of a fingerprint (its text is their lower-case hex digits).
  using Digest = std::array<uint8_t, 32>;

  // The remembered fingerprint of the file with this status (read without
  // following links), when the status is the remembered one; it lives as
  // long as the memo. Safe to call from several threads at once.
  const Digest* find(const platform::FileStatus& status) const;
  // Whether a fingerprint just read from a file with this status may be
  // remembered.
  bool may_keep(const platform::FileStatus& status) const;

  // Remembers, for the next walk, the fingerprint of a file of this walk
  // (found or just read, when `may_keep` said so).
  void keep(const platform::FileStatus& status, const std::string& fingerprint);
  void keep(const platform::FileStatus& status, const Digest& fingerprint);
  // Replaces the stored memo by what this walk kept; the system's error text.
  [[nodiscard]] common::Result<void> save() const;

  struct Entry {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    platform::FileTime modified;
    platform::FileTime changed;
    Digest fingerprint{};
  };

 private:
  bool usable(const platform::FileStatus& status) const;

  std::filesystem::path file_;  // empty: nothing is remembered or saved
  uint64_t device_ = 0;         // the root folder's
  bool trusted_ = false;
  platform::FileTime settled_before_;
  // Sorted by inode, in the stored order among equal ones (the last wins): a
  // map's node for each cost more to build than all the lookups.
  std::vector<Entry> by_inode_;
  std::vector<Entry> kept_;
};

namespace fingerprint_memo::testing {
// Remembers fingerprints whatever the age of the change time, so that a test
// need not wait for its files to settle.
void remember_fresh_files(bool on);
}  // namespace fingerprint_memo::testing

}  // namespace preparation::inventory
