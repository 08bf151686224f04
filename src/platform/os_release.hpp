// The operating system's name for display, in place of a product version
// query: PRETTY_NAME of /etc/os-release (or /usr/lib/os-release).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The PRETTY_NAME value of an os-release text, unquoted and unescaped; empty
// when the key is absent.
std::string pretty_name_of(std::string_view os_release_text);

// PRETTY_NAME of this computer's os-release file; empty when unknown.
std::string os_pretty_name();

// The processor architecture the system names this computer by ("x86_64",
// "aarch64"); empty when unknown.
std::string machine_architecture();

}  // namespace platform
