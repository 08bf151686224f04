#include "platform/data_folder.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "common/build_info.hpp"
#include "common/error.hpp"
#include "platform/files.hpp"

namespace platform {

namespace {

// The folder an XDG base-directory variable names, else `fallback` under
// the home folder.
[[nodiscard]] common::Result<std::filesystem::path> xdg_folder(const char* variable, const char* fallback,
                                                              const char* what) {
  if (const char* xdg = std::getenv(variable); xdg && *xdg == '/') return std::filesystem::path(xdg) / "norvale";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::unexpected(fmt::format("The application {} folder is unavailable: HOME is not set", what));
  return std::filesystem::path(home) / fallback / "norvale";
}

// https://bford.info/cachedir/: the first line is fixed; the rest is ours.
constexpr std::string_view kCacheDirectoryTag =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by Norvale.\n"
    "# For information about cache directory tags see https://bford.info/cachedir/\n";

}  // namespace

common::Result<std::filesystem::path> application_data_folder() {
  return xdg_folder("XDG_DATA_HOME", ".local/share", "data");
}

common::Result<std::filesystem::path> application_cache_folder() {
  return xdg_folder("XDG_CACHE_HOME", ".cache", "cache");
}

common::Result<void> tag_cache_folder(const std::filesystem::path& folder) {
  const auto tag = folder / "CACHEDIR.TAG";
  // Exclusive creation: a tag already there is kept as it is.
  int fd = ::open(tag.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(common::os_error(errno) + ": " + tag.string());
  }
  auto written = write_all(fd, kCacheDirectoryTag);
  ::close(fd);
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(tag, ignored);
    return std::unexpected(written.error() + ": " + tag.string());
  }
  return {};
}

}  // namespace platform

namespace platform {

namespace {

// The installed folder at `from_program` (the build's relative place of the
// helpers or resources, "../libexec/norvale"), else the build folder
// (build/src/app/norvale or build/tests/x/y: the build folder is where the
// sidecar program was built) with `in_build` appended.
std::optional<std::filesystem::path> beside_program(const char* from_program, const char* in_build) {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  auto folder = program.parent_path();
  auto installed = (folder / from_program).lexically_normal();
  if (std::filesystem::is_directory(installed, ec)) return installed;
  for (auto up = folder; !up.empty() && up != up.root_path(); up = up.parent_path()) {
    if (std::filesystem::is_regular_file(up / "sidecar" / "norvale-sidecar", ec)) return *in_build ? up / in_build : up;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> resource_folder() {
  return beside_program(common::build_info::kResourcesFromProgram, "");
}

std::optional<std::filesystem::path> helper_folder() {
  return beside_program(common::build_info::kHelpersFromProgram, "sidecar");
}

}  // namespace platform
