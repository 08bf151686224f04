#include "platform/folder_metadata.hpp"

#include <sys/xattr.h>

#include "common/error.hpp"

namespace platform {

std::expected<void, std::string> set_xattr(int fd, const std::string& name, std::string_view value) {
  if (::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0)
    return std::unexpected(common::last_os_error());
  return {};
}

std::expected<void, std::string> set_acl_text(int, const std::string& text) {
  if (text.empty()) return {};
  return std::unexpected(common::os_error(EOPNOTSUPP));
}

}  // namespace platform
