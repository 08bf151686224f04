#include "execution/directory_metadata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fd.hpp"
#include "platform/folder_metadata.hpp"
#include "platform/fs.hpp"
#include "store/filesystem.hpp"

namespace execution::source_directories::metadata {
namespace {

using common::Fd;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }
std::unexpected<std::string> os_fail() { return std::unexpected(common::last_os_error()); }

Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string to_string(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A C string cannot hold a zero byte; the name is refused rather than cut short.
std::expected<std::string, std::string> c_string(const Bytes& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == 0) return fail(fmt::format("nul byte found in provided data at position: {}", i));
  return to_string(bytes);
}

}  // namespace

std::expected<Metadata, std::string> capture(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return os_fail();
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid())
    return fail("Source folder ownership cannot safely be recreated");

  Fd fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return os_fail();
  auto flags = platform::special_flags(fd.get());
  if (!flags) return fail(flags.error());
  if (*flags != 0) return fail("Source folder has special filesystem flags");
  auto attributes = filesystem::directory_attributes(fd.get());
  if (!attributes) return fail(attributes.error());

  auto ns = platform::modified_ns(st);
  if (!ns) return fail(platform::modified_time_out_of_range(folder));

  Metadata m;
  m.modified_ns = *ns;
  m.mode = st.st_mode;
  m.uid = st.st_uid;
  m.gid = st.st_gid;
  for (const auto& [name, value] : attributes->first) m.attributes.emplace_back(to_bytes(name), to_bytes(value));
  m.acl = to_bytes(attributes->second);
  return m;
}

std::expected<void, std::string> restore(const std::string& folder, const Metadata& recorded) {
  Fd fd(::open(folder.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return os_fail();
  if (::fchown(fd.get(), recorded.uid, recorded.gid) != 0) return os_fail();
  for (const auto& [name, value] : recorded.attributes) {
    auto c_name = c_string(name);
    if (!c_name) return fail(c_name.error());
    if (auto r = platform::set_xattr(fd.get(), *c_name, to_string(value)); !r) return fail(r.error());
  }
  if (!recorded.acl.empty()) {
    auto text = c_string(recorded.acl);
    if (!text) return fail(text.error());
    if (auto r = platform::set_acl_text(fd.get(), *text); !r) return fail(r.error());
  }
  if (::fchmod(fd.get(), recorded.mode & 07777) != 0) return os_fail();
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(recorded.modified_ns / 1'000'000'000u);
  times[1].tv_nsec = static_cast<long>(recorded.modified_ns % 1'000'000'000u);
  if (::futimens(fd.get(), times) != 0) return os_fail();
  if (auto r = platform::full_sync(fd.get()); !r) return fail(r.error());

  auto now = capture(folder);
  if (!now) return fail(now.error());
  if (now->to_json() != recorded.to_json()) return fail("Restored source folder metadata differs from the snapshot");
  return {};
}

bool unchanged_except_time(const std::string& folder, const Metadata& recorded) {
  auto now = capture(folder);
  if (!now) return false;
  now->modified_ns = recorded.modified_ns;
  return now->to_json() == recorded.to_json();
}

}  // namespace execution::source_directories::metadata
