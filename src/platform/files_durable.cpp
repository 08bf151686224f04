// The durable half of platform/files.hpp, apart so that the helper programs
// can take the small file calls without the flushing machinery.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/fs.hpp"

namespace platform {

common::Result<void> replace_file_durably(const std::filesystem::path& target, const std::filesystem::path& temporary,
                                          std::string_view text) {
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(common::last_os_error());
  // The new content is on the disk before it replaces the old one.
  auto written = write_all(fd.get(), text);
  if (written) written = full_sync(fd.get());
  if (::close(fd.release()) != 0 && written) written = std::unexpected(common::last_os_error());
  if (!written) return written;
  if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(common::last_os_error());
  // The rename itself is flushed with the folder.
  return filesystem::sync_dir(target.parent_path().empty() ? "." : target.parent_path());
}

}  // namespace platform
