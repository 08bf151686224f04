/*
 * Reads the system's os-release text and the uname record to name the operating system and
 * processor for display. os_pretty_name opens /etc/os-release and falls back to
 * /usr/lib/os-release, reads the first that opens in full, and passes its text to pretty_name_of.
 * pretty_name_of takes the first line starting with PRETTY_NAME= and strips its quotes through
 * unquote.
 */
#include "platform/os_release.hpp"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

namespace platform {

namespace {

// Values follow shell quoting: double or single quotes, with backslash
// escapes inside double quotes.
std::string unquote(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.remove_suffix(1);
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') return std::string(value.substr(1, value.size() - 2));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < value.size(); ++i) {
      // A backslash makes the next character literal unless that is the closing quote: "a\"b"
      // gives a"b, while "a\" keeps the backslash and gives a\.
      if (value[i] == '\\' && i + 2 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

std::string pretty_name_of(std::string_view text) {
  constexpr std::string_view kKey = "PRETTY_NAME=";
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with(kKey)) return unquote(line.substr(kKey.size()));
  }
  return "";
}

std::string os_pretty_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream file(path, std::ios::binary);
    if (!file) continue;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return pretty_name_of(text);
  }
  return "";
}

std::string machine_architecture() {
  struct utsname machine {};
  if (::uname(&machine) != 0) return "";
  return machine.machine;
}

}  // namespace platform
