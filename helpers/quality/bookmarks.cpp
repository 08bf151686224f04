/*
 * Checks, without using it, the bookmark list handed down in the environment. The file variable is
 * read first and wins over the inline list. When neither variable is set, or both are empty, the
 * result is success.
 */
#include "bookmarks.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/json.hpp"
#include "common/text.hpp"

namespace quality_helper {

namespace {
constexpr size_t kMaxBookmarkBytes = 32 * 1024 * 1024;
}

bool valid_bookmark_list(std::string_view bytes) {
  if (bytes.size() > kMaxBookmarkBytes) return false;
  auto list = common::json::parse(bytes);
  if (!list || !list->is_array()) return false;
  std::string decoded;
  for (const auto& entry : *list) {
    if (!entry.is_string()) return false;
    // decoded is only scratch space reused for each entry; each entry only has to decode as
    // Base64.
    if (!common::base64_decode(entry.get<std::string>(), decoded)) return false;
  }
  return true;
}

bool restore_folder_access() {
  const char* file = std::getenv("NORVALE_SANDBOX_BOOKMARKS_FILE");
  if (file && *file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // At most one byte past the limit is read, so an over-long file shows up as too large and is
    // refused without being read whole. A short file sets eof but not bad, and gcount gives the
    // real length.
    std::string bytes(kMaxBookmarkBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return false;
    bytes.resize(static_cast<size_t>(in.gcount()));
    return valid_bookmark_list(bytes);
  }
  const char* list = std::getenv("NORVALE_SANDBOX_BOOKMARKS");
  if (list && *list) return valid_bookmark_list(list);
  return true;
}

}  // namespace quality_helper
