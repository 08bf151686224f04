#include "execution/listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/error.hpp"
#include "execution/paths.hpp"

namespace execution::listing {

std::expected<std::vector<Entry>, std::string> entries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(common::last_os_error());
  std::vector<Entry> out;
  for (;;) {
    errno = 0;
    struct dirent* d = ::readdir(dir);
    if (!d) {
      int err = errno;
      ::closedir(dir);
      if (err) return std::unexpected(common::os_error(err));
      return out;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    Entry e;
    e.name = d->d_name;
    e.path = paths::join(folder, e.name);
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(e.path.c_str(), &st) != 0) {
        int err = errno;
        ::closedir(dir);
        return std::unexpected(common::os_error(err));
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    e.is_directory = type == DT_DIR;
    e.is_regular = type == DT_REG;
    e.is_symlink = type == DT_LNK;
    out.push_back(std::move(e));
  }
}


}  // namespace execution::listing
