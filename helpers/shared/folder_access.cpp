/*
 * Turns the folder list that the application hands a helper through the environment into checked
 * paths. bookmark_data fetches the bytes, from the named file when that variable is non-empty and
 * otherwise from the text variable. restore then parses and resolves them, and a single bad entry
 * makes the whole result nothing rather than a shorter list.
 */
#include "folder_access.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "common/json.hpp"
#include "common/text.hpp"

namespace shared_helper::folder_access {
namespace {

// Data of this many bytes or more is refused; one byte more than the limit
// is read to tell.
constexpr size_t kRefusedSize = 33'554'433;

std::optional<std::string> bookmark_data() {
  if (const char* file = std::getenv("NORVALE_SANDBOX_BOOKMARKS_FILE"); file && *file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // The buffer is one byte longer than what is accepted, so restore's size check can tell when a
    // file is too large.
    std::string data(kRefusedSize, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    // A short read only sets eof and fail, so a small file passes here. Only a broken read sets
    // bad.
    if (in.bad()) return std::nullopt;
    data.resize(static_cast<size_t>(in.gcount()));
    return data;
  }
  if (const char* text = std::getenv("NORVALE_SANDBOX_BOOKMARKS")) return std::string(text);
  return std::string();
}

}  // namespace

std::optional<std::vector<std::filesystem::path>> restore() {
  std::vector<std::filesystem::path> folders;
  const bool file_set = [] {
    const char* file = std::getenv("NORVALE_SANDBOX_BOOKMARKS_FILE");
    return file && *file;
  }();
  // When neither variable is set, no folders were granted. That gives an empty list, which is not
  // a failure.
  if (!file_set && !std::getenv("NORVALE_SANDBOX_BOOKMARKS")) return folders;
  auto data = bookmark_data();
  if (!data || data->size() >= kRefusedSize) return std::nullopt;
  auto list = common::json::parse(*data);
  if (!list || !list->is_array()) return std::nullopt;
  for (const auto& item : *list) {
    if (!item.is_string()) return std::nullopt;
    std::string path;
    if (!common::base64_decode(item.get<std::string>(), path) || path.empty() || path.front() != '/' ||
        path.find('\0') != std::string::npos)
      return std::nullopt;
    if (::access(path.c_str(), R_OK | X_OK) != 0) return std::nullopt;
    folders.emplace_back(path);
  }
  return folders;
}

}  // namespace shared_helper::folder_access
