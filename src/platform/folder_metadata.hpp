// Writing back the metadata of a recreated folder: extended attributes and
// the access control list. Reading them is in platform/fs.hpp.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace platform {

// Sets one extended attribute on the open file (created or replaced).
std::expected<void, std::string> set_xattr(int fd, const std::string& name, std::string_view value);

// Sets the extended access control list from its text form. POSIX ACLs ride
// with the extended attributes here, so their text form is always empty and
// any other text is refused.
std::expected<void, std::string> set_acl_text(int fd, const std::string& text);

}  // namespace platform
