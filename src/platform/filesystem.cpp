#include "platform/filesystem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/sha256.hpp"
#include "platform/fd.hpp"
#include "platform/fs.hpp"
#include "platform/posix_status.hpp"

namespace platform::filesystem {
namespace {

std::unexpected<std::string> os_fail() { return std::unexpected(common::last_os_error()); }

constexpr size_t kHashBuffer = 131072;

// Opened without blocking so that a path that turned into a FIFO or device
// cannot hang a metadata read; no content is read through this handle.
int open_for_metadata(const Path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }

void put_le(std::string& out, unsigned __int128 value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(value & 0xff)));
    value >>= 8;
  }
}

void put_byte_array(std::string& out, std::string_view bytes) {
  out.push_back('[');
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    out += std::to_string(static_cast<unsigned>(static_cast<uint8_t>(bytes[i])));
  }
  out.push_back(']');
}

std::string attributes_json(const Attributes& attributes) {
  std::string out = "[";
  bool first = true;
  for (const auto& [name, value] : attributes) {
    if (!first) out.push_back(',');
    first = false;
    out += "[";
    put_byte_array(out, name);
    out.push_back(',');
    put_byte_array(out, value);
    out += "]";
  }
  out.push_back(']');
  return out;
}

}  // namespace

std::string identity_text(const FileStatus& st) {
  // The device number is widened with its sign as a 32-bit value would be,
  // then printed unsigned, so stored identities compare as text everywhere.
  auto dev = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(st.device)));
  if (st.device > 0xffffffffull) dev = st.device;
  return fmt::format("unix:{}:{}", dev, st.inode);
}

Result<std::string> identity(const Path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(common::last_os_error());
  if (S_ISLNK(st.st_mode)) return std::unexpected("Symbolic link is not an execution target: " + path.string());
  return identity_text(file_status(st));
}

Result<void> no_symlinks(const Path& path) {
  LinkFreeFolders none;
  return no_symlinks(path, none);
}

Result<void> no_symlinks(const Path& path, LinkFreeFolders& known) {
  auto seen = no_symlinks_status(path, known);
  NORVALE_TRY(seen);
  return {};
}

namespace {

// The path as its links are checked: "dir/" would follow a link named dir;
// the name itself is what is checked.
std::string without_trailing_slashes(const Path& path) {
  std::string current = path.native();
  while (current.size() > 1 && current.back() == '/') current.pop_back();
  return current;
}

// Moves `current` to its folder; false at the top.
bool to_folder(std::string& current) {
  if (current == "/") return false;
  size_t slash = current.find_last_of('/');
  if (slash == std::string::npos) return false;
  current.resize(slash);
  while (current.size() > 1 && current.back() == '/') current.pop_back();
  // push_back, not = "/": GCC 12 at -O3 reports a false -Wrestrict overlap.
  if (current.empty()) current.push_back('/');
  return true;
}

}  // namespace

OwnStatus own_status(const Path& path) {
  const std::string current = without_trailing_slashes(path);
  if (current.empty()) return std::nullopt;
  struct stat st {};
  if (::lstat(current.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return std::unexpected(std::string(kLinkInPath) + current);
    return file_status(st);
  }
  if (errno != ENOENT) return os_fail();
  return std::nullopt;
}

Result<std::optional<FileStatus>> no_symlinks_status(const Path& path, LinkFreeFolders& known) {
  return no_symlinks_status(path, known, own_status(path));
}

Result<std::optional<FileStatus>> no_symlinks_status(const Path& path, LinkFreeFolders& known, const OwnStatus& own) {
  // The path itself is always looked at: it is the file or folder asked
  // about, not one of the folders above it.
  if (!own) return std::unexpected(own.error());
  std::string current = without_trailing_slashes(path);
  std::vector<std::string> checked;
  while (!current.empty() && to_folder(current) && !known.contains(current)) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return std::unexpected(std::string(kLinkInPath) + current);
    } else if (errno != ENOENT) {
      return os_fail();
    }
    checked.push_back(current);
  }
  for (auto& folder : checked) known.insert(std::move(folder));
  return *own;
}

Result<bool> same_volume(const Path& a, const Path& b) {
  auto ia = identity(a);
  NORVALE_TRY(ia);
  auto ib = identity(b);
  NORVALE_TRY(ib);
  auto device = [](const std::string& id) {
    size_t first = id.find(':');
    size_t second = id.find(':', first + 1);
    return id.substr(first + 1, second - first - 1);
  };
  return device(*ia) == device(*ib);
}

Result<bool> exists(const Path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return os_fail();
}

Result<std::string> hash(const Path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_fail();
  common::Sha256 sha;
  // One buffer per thread: a move hashes thousands of files, most of them
  // far smaller than the buffer.
  thread_local std::vector<char> buffer(kHashBuffer);
  bool advised = false;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) return os_fail();
    if (n == 0) break;
    sha.update(buffer.data(), static_cast<size_t>(n));
    // Only a file that fills the buffer has more to read ahead.
    if (!advised && static_cast<size_t>(n) == buffer.size()) {
      ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
      advised = true;
    }
  }
  return sha.hex_digest();
}

namespace metadata {

Result<std::string> signature_impl(const Path& path, bool include_provenance) {
  // One handle for the times, the mode and the attributes: a move checks
  // every file this way, and each extra open or stat is paid per file.
  struct stat st {};
  Fd fd(open_for_metadata(path));
  if (!fd) {
    // The failure a stat before the open would have met comes first.
    const int code = errno;
    if (::stat(path.c_str(), &st) != 0) return os_fail();
    if (!platform::modified_ns(file_status(st)))
      return std::unexpected(platform::modified_time_out_of_range(path.string()));
    return std::unexpected(common::os_error(code));
  }
  if (::fstat(fd.get(), &st) != 0) return os_fail();
  auto modified = platform::modified_ns(file_status(st));
  if (!modified) return std::unexpected(platform::modified_time_out_of_range(path.string()));
  std::string prefix;
  put_le(prefix, *modified, 16);
  prefix.push_back((st.st_mode & 0222) == 0 ? 1 : 0);
  put_le(prefix, static_cast<uint32_t>(st.st_mode), 4);
  put_le(prefix, static_cast<uint32_t>(st.st_uid), 4);
  put_le(prefix, static_cast<uint32_t>(st.st_gid), 4);

  auto attrs = attributes(fd.get());
  NORVALE_TRY(attrs);
  if (!include_provenance) {
    std::erase_if(*attrs, [](const auto& a) { return a.first == "com.apple.provenance"; });
  }
  auto acl_text = acl(fd.get());
  NORVALE_TRY(acl_text);
  common::Sha256 sha;
  sha.update(prefix);
  sha.update(attributes_json(*attrs));
  sha.update(*acl_text);
  return sha.hex_digest();
}

Result<Attributes> attributes(int fd) {
  auto names = platform::xattr_names(fd);
  NORVALE_TRY(names);
  std::map<std::string, std::string> sorted;  // std::string compares bytes unsigned
  for (const auto& name : *names) {
    auto value = platform::xattr_value(fd, name);
    NORVALE_TRY(value);
    sorted.insert_or_assign(name, std::move(*value));
  }
  return Attributes(sorted.begin(), sorted.end());
}

Result<std::string> acl(int fd) { return platform::acl_text(fd); }

}  // namespace metadata

Result<std::pair<Attributes, std::string>> directory_attributes(int fd) {
  auto attrs = metadata::attributes(fd);
  NORVALE_TRY(attrs);
  auto text = metadata::acl(fd);
  NORVALE_TRY(text);
  return std::pair{std::move(*attrs), std::move(*text)};
}

bool unchanged(const Path& path, const Planned& planned, std::optional<std::string_view> expected_identity) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return unchanged(path, file_status(st), planned, expected_identity);
}

namespace {

bool status_as_planned(const std::optional<FileStatus>& seen, const Planned& planned,
                       std::optional<std::string_view> expected_identity) {
  if (!seen) return false;
  if (!seen->is_file() || static_cast<uint64_t>(seen->size) != planned.size_bytes) return false;
  return !expected_identity || identity_text(*seen) == *expected_identity;
}

}  // namespace

bool planned_signature(const Path& path, const Planned& planned) {
  auto without = metadata::signature_impl(path, false);
  if (without && *without == planned.metadata_signature) return true;
  auto with = metadata::signature_impl(path, true);
  return with && *with == planned.metadata_signature;
}

bool unchanged(const Path& path, const std::optional<FileStatus>& seen, const Planned& planned,
               std::optional<std::string_view> expected_identity) {
  return status_as_planned(seen, planned, expected_identity) && planned_signature(path, planned);
}

bool unchanged(const std::optional<FileStatus>& seen, bool signature_matches, const Planned& planned,
               std::optional<std::string_view> expected_identity) {
  return status_as_planned(seen, planned, expected_identity) && signature_matches;
}

bool matches(const Path& path, const Planned& planned, std::optional<std::string_view> expected_identity) {
  if (!unchanged(path, planned, expected_identity)) return false;
  auto digest = hash(path);
  return digest && *digest == planned.sha256;
}

}  // namespace platform::filesystem
