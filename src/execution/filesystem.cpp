#include "execution/filesystem.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"

namespace execution::filesystem {

std::string identity_text(const struct stat& st) {
  // The device number is widened with its sign as a 32-bit value would be,
  // then printed unsigned, so stored identities compare as text everywhere.
  auto dev = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(st.st_dev)));
  if (static_cast<uint64_t>(st.st_dev) > 0xffffffffull) dev = static_cast<uint64_t>(st.st_dev);
  return fmt::format("unix:{}:{}", dev, static_cast<uint64_t>(st.st_ino));
}

Result<std::string> identity(const Path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(common::last_os_error());
  if (S_ISLNK(st.st_mode)) return std::unexpected("Symbolic link is not an execution target: " + path.string());
  return identity_text(st);
}

}  // namespace execution::filesystem
