#include "preparation/embedded_helper.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "common/uuid.hpp"
#include "platform/file_reading.hpp"
#include "platform/files.hpp"
#include "platform/fs.hpp"
#include "platform/private_folder.hpp"
#include "platform/filesystem.hpp"

namespace preparation::embedded_helper {
namespace {

// What this process last found good at a path: its version (identity, size
// and modification time) and its change time. The modification time alone
// can be put back after the bytes are rewritten in place; the change time
// cannot be set by anyone and moves with every write, so it catches that.
struct Seen {
  platform::FileVersion version;
  platform::FileTime changed;
  bool operator==(const Seen&) const = default;

  explicit Seen(const platform::FileStatus& st) : version(platform::FileVersion::of(st)), changed(st.changed) {}
};

std::mutex& verified_mutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Seen>& verified() {
  static std::map<std::string, Seen> records;
  return records;
}

[[nodiscard]] Result<std::string> hash_descriptor(int fd) {
  common::Sha256 sha;
  std::string buffer(size_t{1} << 20, '\0');
  for (uint64_t offset = 0;;) {
    auto n = platform::read_some_at(fd, buffer.data(), buffer.size(), offset);
    NORVALE_TRY(n);
    if (*n == 0) break;
    sha.update(buffer.data(), *n);
    offset += *n;
  }
  return sha.hex_digest();
}

// A new copy under a temporary name, moved into place without replacing
// anything. Losing the rename to another writer is success: its copy is as
// good as ours and is checked next all the same.
[[nodiscard]] Result<void> write_copy(int folder, const std::string& name, const Program& program) {
  std::string temporary = "helper-" + common::uuid::v4() + ".tmp";
  auto fd = platform::create_exclusive_in_folder(folder, temporary, 0666);
  NORVALE_TRY(fd);
  auto written = platform::write_all(
      fd->get(), std::string_view(reinterpret_cast<const char*>(program.bytes.data()), program.bytes.size()));
  if (written) written = platform::set_mode(fd->get(), 0700);
  if (written) written = platform::full_sync(fd->get());
  *fd = platform::Fd();
  if (!written) {
    platform::remove_in_folder(folder, temporary);
    return written;
  }
  auto renamed = platform::rename_exclusive_in_folder(folder, temporary, name);
  if (renamed) return {};
  platform::remove_in_folder(folder, temporary);
  auto now = platform::exists_in_folder(folder, name);
  NORVALE_TRY(now);
  if (*now) return {};
  return renamed;
}

}  // namespace

std::string Program::digest() const { return common::sha256_hex({reinterpret_cast<const char*>(bytes.data()), bytes.size()}); }

Result<Installed> install(const Program& program, const Place& place) {
  std::string digest = program.digest();
  NORVALE_TRY(platform::filesystem::no_symlinks(place.folder));
  auto folder = platform::open_private_folder(place.folder);
  NORVALE_TRY(folder);

  std::string name = "helper-" + digest;
  auto present = platform::exists_in_folder(folder->get(), name);
  NORVALE_TRY(present);
  if (!*present) {
    NORVALE_TRY(write_copy(folder->get(), name, program));
  }

  Installed helper;
  helper.path_ = place.folder / name;
  auto fd = platform::open_in_folder(folder->get(), name);
  NORVALE_TRY(fd);
  helper.fd_ = std::move(*fd);
  auto st = platform::status(helper.fd());
  NORVALE_TRY(st);
  if (!st->is_file()) return std::unexpected(place.integrity_text);
  const Seen seen(*st);

  // The hash runs under the lock: concurrent first starts hash one after the
  // other, and the later ones find the record.
  std::lock_guard lock(verified_mutex());
  auto key = helper.path_.string();
  if (place.check == Check::WhenChanged) {
    auto it = verified().find(key);
    if (it != verified().end() && it->second == seen) return helper;
  }
  auto actual = hash_descriptor(helper.fd());
  NORVALE_TRY(actual);
  if (*actual != digest) {
    verified().erase(key);
    return std::unexpected(place.integrity_text);
  }
  if (place.check == Check::WhenChanged) verified().insert_or_assign(key, seen);
  return helper;
}

std::vector<std::pair<std::string, std::string>> minimal_environment() {
  std::vector<std::pair<std::string, std::string>> env;
  for (const char* name : {"PATH", "HOME", "TMPDIR", "XDG_RUNTIME_DIR", "LANG", "LC_ALL", "LC_CTYPE"}) {
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  }
#if defined(__SANITIZE_ADDRESS__)
  // A sanitizer build hands its sanitizer settings on, so that a helper's
  // reports follow the same rules (suppressions, halting) as our own.
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env.emplace_back(name, value);
  }
#endif
  env.emplace_back("NORVALE_SANDBOX_BOOKMARKS_FILE", "");
  return env;
}

Result<platform::process::Child> start(const Installed& helper, const Launch& launch) {
  platform::process::Options options;
  options.argv.push_back(helper.path().string());
  options.argv.insert(options.argv.end(), launch.args.begin(), launch.args.end());
  options.program_fd = helper.fd();
  options.inherit_env = false;
  options.set_env = minimal_environment();
  for (const auto& [name, value] : launch.env) {
    // The folder-access variables are ours to set, never a caller's.
    if (name == "NORVALE_SANDBOX_BOOKMARKS" || name == "NORVALE_SANDBOX_BOOKMARKS_FILE") continue;
    options.set_env.emplace_back(name, value);
  }
  options.in = launch.in;
  options.out = launch.out;
  options.err = launch.err;
  // Another thread that forks while one of our temporary copies is open for
  // writing lends that descriptor to its child until the child's own exec;
  // the kernel refuses to run a file open for writing meanwhile (ETXTBSY).
  // That window is short: try again a few times.
  const std::string busy = common::os_error(ETXTBSY);
  for (int attempt = 0;; ++attempt) {
    auto child = platform::process::Child::spawn(options);
    if (child || child.error() != busy || attempt == 20) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Result<platform::process::Output> run(const Installed& helper, const Launch& launch, std::string_view input,
                                      const platform::process::Limits& limits) {
  auto child = start(helper, launch);
  NORVALE_TRY(child);
  return platform::process::communicate(*child, input, limits);
}

}  // namespace preparation::embedded_helper
