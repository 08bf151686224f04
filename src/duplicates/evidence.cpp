/*
 * Produces and checks the file evidence behind duplicate detection. inspect compares an
 * inventoried candidate with its recorded size, stamps it, hashes it with read_hash and stamps it
 * again, so the returned Evidence holds a hash of bytes that did not change while they were read.
 * bytes_equal and units_equal confirm hash matches by reading files side by side, and
 * directory_names gives the sorted listing of a member folder. Every read loop checks the cancel
 * flag before each read into the thread's chunk buffers.
 */
#include "duplicates/evidence.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "execution/listing.hpp"
#include "platform/file_reading.hpp"
#include "preparation/inventory.hpp"
#include "platform/filesystem.hpp"

namespace duplicates {

using grouping::duplicates_report::Evidence;
using grouping::duplicates_report::Unit;

namespace {

namespace efs = platform::filesystem;

// 128 KiB per read, so a stop request is seen at least once per 128 KiB read.
constexpr size_t kChunk = 131072;
constexpr const char* kChangedSinceInventory = "File changed since inventory";
constexpr const char* kChangedWhileChecking = "File changed while checking duplicates";

// The chunk buffers of this thread, made once: a fresh zero-filled 128 KiB
// buffer per file costs more than reading a small photo.
char* chunk_buffer(int which) {
  // Slot 0 serves read_hash and the left file of bytes_equal, slot 1 the right file; since both
  // use slot 0, neither may run inside the other on one thread.
  thread_local std::unique_ptr<char[]> buffers[2];
  auto& b = buffers[which];
  if (!b) b.reset(new char[kChunk]);
  return b.get();
}

bool cancelled(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_relaxed); }

// Fills the buffer unless the file ends first; the count read.
[[nodiscard]] common::Result<size_t> read_full(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    auto n = platform::read_some(fd, buffer + done, size - done);
    NORVALE_TRY(n);
    // A zero-byte read is end of file, so the count returned is then below size, as bytes_equal
    // expects from a shorter second file.
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

// Identity and metadata signature, the pair that proves a file unchanged.
struct Stamp {
  std::string identity;
  std::string signature;
};

[[nodiscard]] common::Result<Stamp> stamp(const std::filesystem::path& path) {
  auto identity = efs::identity(path);
  NORVALE_TRY(identity);
  auto signature = efs::metadata::signature_impl(path, false);
  NORVALE_TRY(signature);
  return Stamp{std::move(*identity), std::move(*signature)};
}

}  // namespace

common::Result<std::string> read_hash(const std::filesystem::path& path, const std::atomic<bool>& cancel) {
  auto fd = platform::open_for_reading(path);
  NORVALE_TRY(fd);
  common::Sha256 sha;
  char* buffer = chunk_buffer(0);
  for (;;) {
    if (cancelled(cancel)) return std::unexpected(std::string(kCancelled));
    auto n = platform::read_some(fd->get(), buffer, kChunk);
    NORVALE_TRY(n);
    if (*n == 0) break;
    sha.update(buffer, *n);
  }
  return sha.hex_digest();
}

common::Result<Evidence> inspect(const Candidate& candidate, const std::atomic<bool>& cancel) {
  const std::filesystem::path path(candidate.absolute_path);
  NORVALE_TRY(efs::no_symlinks(path));
  auto own = platform::own_metadata(path);
  NORVALE_TRY(own);
  // Cheap checks before any hashing: a file that is no longer regular, or whose size differs from
  // the inventory's, is refused unread.
  if (!own->regular || own->size != candidate.size_bytes) return std::unexpected(std::string(kChangedSinceInventory));
  auto before = stamp(path);
  NORVALE_TRY(before);
  auto sha256 = read_hash(path, cancel);
  NORVALE_TRY(sha256);
  // A file rewritten in place while it was read keeps its size but not its
  // signature; a file swapped for another keeps neither identity.
  auto after = stamp(path);
  NORVALE_TRY(after);
  if (after->identity != before->identity || after->signature != before->signature)
    return std::unexpected(std::string(kChangedWhileChecking));
  return Evidence{candidate.file_id,    candidate.relative_path, candidate.absolute_path,
                  candidate.role,       own->size,               std::move(*sha256),
                  std::move(before->identity), std::move(before->signature)};
}

common::Result<bool> bytes_equal(const Evidence& a, const Evidence& b, const std::atomic<bool>& cancel) {
  auto first = platform::open_for_reading(a.absolute_path);
  NORVALE_TRY(first);
  auto second = platform::open_for_reading(b.absolute_path);
  NORVALE_TRY(second);
  char* left = chunk_buffer(0);
  char* right = chunk_buffer(1);
  for (;;) {
    if (cancelled(cancel)) return std::unexpected(std::string(kCancelled));
    // read_some may return fewer than kChunk bytes; exactly that many are then demanded of the
    // second file, so both files are compared at the same offsets. For example, 70000 bytes from
    // the first make read_full fill 70000 of the second, looping over its short reads.
    auto n = platform::read_some(first->get(), left, kChunk);
    NORVALE_TRY(n);
    if (*n == 0) {
      // The first file ended: equal only when the second ends here as well.
      char probe;
      auto more = platform::read_some(second->get(), &probe, 1);
      NORVALE_TRY(more);
      return *more == 0;
    }
    auto m = read_full(second->get(), right, *n);
    NORVALE_TRY(m);
    // The second file ending before the first is an error, not a plain mismatch.
    if (*m < *n) return std::unexpected("File ended while comparing: " + b.absolute_path);
    if (std::memcmp(left, right, *n) != 0) return false;
  }
}

UnitKey unit_key(const Unit& unit) {
  UnitKey key;
  key.reserve(unit.files.size());
  for (const auto& f : unit.files) key.push_back({f.role, f.size_bytes, f.sha256});
  // Sorting makes the key independent of the order of files in the unit.
  std::sort(key.begin(), key.end());
  return key;
}

common::Result<bool> units_equal(const Unit& a, const Unit& b, const std::atomic<bool>& cancel) {
  // Equal keys also mean equal file counts, so the index loop below stays inside both vectors.
  if (unit_key(a) != unit_key(b)) return false;
  auto in_key_order = [](const Unit& u) {
    std::vector<const Evidence*> files;
    for (const auto& f : u.files) files.push_back(&f);
    // Both units are sorted by the key unit_key uses, so left[i] and right[i] share role, size and
    // hash; stable_sort keeps files with equal keys in unit order.
    std::stable_sort(files.begin(), files.end(), [](const Evidence* x, const Evidence* y) {
      return KeyEntry{x->role, x->size_bytes, x->sha256} < KeyEntry{y->role, y->size_bytes, y->sha256};
    });
    return files;
  };
  auto left = in_key_order(a), right = in_key_order(b);
  for (size_t i = 0; i < left.size(); ++i) {
    auto same = bytes_equal(*left[i], *right[i], cancel);
    NORVALE_TRY(same);
    if (!*same) return false;
  }
  return true;
}

common::Result<std::vector<std::string>> directory_names(const std::filesystem::path& folder) {
  NORVALE_TRY(efs::no_symlinks(folder));
  auto entries = execution::listing::entries(folder.string());
  NORVALE_TRY(entries);
  std::vector<std::string> names;
  for (const auto& entry : *entries) {
    // One badly encoded name fails the whole listing rather than being dropped.
    if (!common::is_valid_utf8(entry.name)) return std::unexpected(std::string("Invalid filename encoding"));
    if (preparation::inventory::is_skipped_name(entry.name)) continue;
    if (entry.is_regular) names.push_back(entry.name);
  }
  // Sorted so the listing compares as a whole with the names a report recorded.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace duplicates
