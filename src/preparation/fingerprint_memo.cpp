#include "preparation/fingerprint_memo.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "common/sha256.hpp"

namespace preparation::inventory {
namespace {

// The layout's name and version; a memo of another layout is ignored.
constexpr std::string_view kMagic{"NVQFPM\x01\x00", 8};
constexpr size_t kDigest = 32;

std::atomic<bool> remember_fresh{false};

bool earlier(const platform::FileTime& a, const platform::FileTime& b) {
  return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

bool same(const platform::FileTime& a, const platform::FileTime& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// Root ids are UUIDs; anything else never becomes part of a path.
bool plain_id(const std::string& id) {
  return !id.empty() && id.size() <= 64 && std::ranges::all_of(id, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

std::optional<std::array<uint8_t, 32>> from_hex(const std::string& hex) {
  if (hex.size() != 64) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::array<uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) {
    int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

// One entry as stored: the fields in order, each in this machine's byte
// order (the memo never leaves the machine that wrote it).
constexpr size_t kEntryBytes = 7 * sizeof(uint64_t) + 32;

void put(std::string& out, uint64_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
uint64_t take(const char*& at) {
  uint64_t v;
  std::memcpy(&v, at, sizeof v);
  at += sizeof v;
  return v;
}

}  // namespace

namespace fingerprint_memo::testing {
void remember_fresh_files(bool on) { remember_fresh = on; }
}  // namespace fingerprint_memo::testing

FingerprintMemo FingerprintMemo::load(const std::filesystem::path& project, const std::string& root_id,
                                      const std::filesystem::path& root_folder) {
  FingerprintMemo memo;
  if (!plain_id(root_id)) return memo;
  auto root = platform::status(root_folder);
  if (!root) return memo;
  memo.file_ = project / "cache" / "quick-fingerprints" / root_id;
  memo.device_ = root->device;
  memo.trusted_ = platform::change_times_kept_by_system(root_folder);
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto settled = std::chrono::duration_cast<std::chrono::nanoseconds>(now - kSettled).count();
  memo.settled_before_ = remember_fresh ? platform::FileTime{INT64_MAX, 0}
                                        : platform::FileTime{settled / 1'000'000'000, settled % 1'000'000'000};
  if (!memo.trusted_) return memo;

  auto bytes = platform::read_file_if_present(memo.file_, platform::Links::Refuse);
  if (!bytes || !*bytes) return memo;
  const std::string& text = **bytes;
  if (text.size() < kMagic.size() + kDigest || !text.starts_with(kMagic) ||
      (text.size() - kMagic.size() - kDigest) % kEntryBytes != 0)
    return memo;
  const std::string_view body(text.data(), text.size() - kDigest);
  common::Sha256 sha;
  sha.update(body);
  auto digest = sha.digest();
  if (std::memcmp(digest.data(), text.data() + body.size(), kDigest) != 0) return memo;

  const char* at = text.data() + kMagic.size();
  const size_t count = (body.size() - kMagic.size()) / kEntryBytes;
  memo.by_inode_.reserve(count);
  // A rescan keeps about as many as it found.
  memo.kept_.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    Entry e;
    e.device = take(at);
    e.inode = take(at);
    e.size = static_cast<int64_t>(take(at));
    e.modified = {static_cast<int64_t>(take(at)), static_cast<int64_t>(take(at))};
    e.changed = {static_cast<int64_t>(take(at)), static_cast<int64_t>(take(at))};
    std::memcpy(e.fingerprint.data(), at, 32);
    at += 32;
    if (e.device == memo.device_) memo.by_inode_.push_back(e);
  }
  // Saved in that order already; only a memo of an older walk needs sorting
  // (with a buffer as large as the entries, fresh memory a page at a time).
  if (!std::ranges::is_sorted(memo.by_inode_, {}, &Entry::inode))
    std::ranges::stable_sort(memo.by_inode_, {}, &Entry::inode);
  return memo;
}

bool FingerprintMemo::usable(const platform::FileStatus& status) const {
  return trusted_ && !file_.empty() && status.is_file() && status.device == device_;
}

const FingerprintMemo::Digest* FingerprintMemo::find(const platform::FileStatus& status) const {
  if (!usable(status)) return nullptr;
  auto after = std::ranges::upper_bound(by_inode_, status.inode, {}, &Entry::inode);
  if (after == by_inode_.begin()) return nullptr;
  const Entry& e = *(after - 1);
  if (e.inode != status.inode || e.size != status.size || !same(e.modified, status.modified) ||
      !same(e.changed, status.changed))
    return nullptr;
  return &e.fingerprint;
}

bool FingerprintMemo::may_keep(const platform::FileStatus& status) const {
  return usable(status) && earlier(status.changed, settled_before_);
}

void FingerprintMemo::keep(const platform::FileStatus& status, const std::string& fingerprint) {
  if (auto digest = from_hex(fingerprint)) keep(status, *digest);
}

void FingerprintMemo::keep(const platform::FileStatus& status, const Digest& fingerprint) {
  kept_.push_back({status.device, status.inode, status.size, status.modified, status.changed, fingerprint});
}

common::Result<void> FingerprintMemo::save() const {
  if (file_.empty() || !trusted_) return {};
  std::string out;
  out.reserve(kMagic.size() + kept_.size() * kEntryBytes + kDigest);
  out.append(kMagic);
  // In inode order, as the next walk looks them up; those of one inode in
  // the order kept, the last of them the one that counts.
  std::vector<const Entry*> order;
  order.reserve(kept_.size());
  for (const auto& e : kept_) order.push_back(&e);
  std::ranges::stable_sort(order, {}, [](const Entry* e) { return e->inode; });
  for (const Entry* entry : order) {
    const Entry& e = *entry;
    put(out, e.device);
    put(out, e.inode);
    put(out, static_cast<uint64_t>(e.size));
    put(out, static_cast<uint64_t>(e.modified.seconds));
    put(out, static_cast<uint64_t>(e.modified.nanoseconds));
    put(out, static_cast<uint64_t>(e.changed.seconds));
    put(out, static_cast<uint64_t>(e.changed.nanoseconds));
    out.append(reinterpret_cast<const char*>(e.fingerprint.data()), e.fingerprint.size());
  }
  common::Sha256 sha;
  sha.update(out);
  auto digest = sha.digest();
  out.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  if (auto r = platform::make_folders(file_.parent_path()); !r) return r;
  // Not flushed: every entry is checked against the status of the file it
  // names, so the memo a crash leaves (this one, the one before, none, or
  // one cut short, which its digest refuses) only costs more reading.
  auto temporary = file_;
  temporary += ".new";
  if (auto r = platform::write_whole_file(temporary, out, 0666); !r) return r;
  return platform::rename_replacing(temporary, file_);
}

}  // namespace preparation::inventory
