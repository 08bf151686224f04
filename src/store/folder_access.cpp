/*
 * Records access to folders by absolute path behind one process-wide instance, and its lock
 * serializes every call. A bookmark is the base64 of the normalized path. acquire builds a
 * bookmark for an existing directory, or decodes a saved one and refuses it when it names another
 * folder. exports writes the bookmarks of all recorded folders as a JSON array, and stop forgets
 * them. The C entry points return the JSON as malloc'd text, or null.
 */
#include "store/folder_access.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/files.hpp"

namespace store::folder_access {

namespace {

constexpr size_t kMaxExport = 33'554'432;

// Trailing slashes are stripped but a lone "/" stays, so "/a/b/" and "/a/./b" both become "/a/b".
std::string standardized(const std::filesystem::path& p) {
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::string bookmark_of(const std::filesystem::path& p) { return common::base64_encode(standardized(p)); }

}  // namespace

FolderAccess& FolderAccess::shared() {
  static FolderAccess instance;
  return instance;
}

std::expected<std::map<std::string, std::string>, Failure> FolderAccess::acquire(const std::string& path,
                                                                                 const std::string& saved) {
  std::lock_guard guard(lock_);
  // Only absolute paths with no embedded NUL are accepted; anything else is Invalid with no
  // detail.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
    return std::unexpected(Failure{Failure::Kind::Invalid, ""});
  std::string bookmark;
  if (saved.empty()) {
    auto st = platform::status(path);
    if (!st) return std::unexpected(Failure{Failure::Kind::System, st.error()});
    if (!st->is_directory()) return std::unexpected(Failure{Failure::Kind::System, common::os_error(ENOTDIR)});
    bookmark = bookmark_of(path);
  } else {
    bookmark = saved;
  }
  std::string resolved;
  if (!common::base64_decode(bookmark, resolved) || resolved.empty() || resolved.front() != '/')
    return std::unexpected(Failure{Failure::Kind::Invalid, ""});
  // A saved bookmark that decodes to another folder is Moved: for example, one saved for /a given
  // with path /b.
  if (standardized(resolved) != standardized(path)) return std::unexpected(Failure{Failure::Kind::Moved, ""});
  // A path already recorded is not checked again, and the resolved folder stored first stays.
  if (!active_.contains(path)) {
    if (!platform::can_list(resolved)) return std::unexpected(Failure{Failure::Kind::Denied, ""});
    active_.emplace(path, resolved);
  }
  return std::map<std::string, std::string>{{"path", path}, {"bookmark", bookmark}};
}

std::expected<std::string, Failure> FolderAccess::exports() {
  std::lock_guard guard(lock_);
  common::json::Value list = common::json::Value::array();
  for (const auto& [_, folder] : active_) list.push_back(bookmark_of(folder));
  std::string text = common::json::write(list);
  // An export longer than kMaxExport bytes is refused as Invalid, not cut short.
  if (text.size() > kMaxExport) return std::unexpected(Failure{Failure::Kind::Invalid, ""});
  return text;
}

void FolderAccess::stop() {
  std::lock_guard guard(lock_);
  active_.clear();
}

}  // namespace store::folder_access

namespace {
// Returns null when malloc fails; otherwise the caller owns the copy, terminator included.
char* c_copy(const std::string& s) {
  char* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out) std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}
}  // namespace

// Null arguments or any Failure give null. On success the text is a JSON object with the keys
// "path" and "bookmark".
extern "C" char* norvale_folder_access(const char* path, const char* saved) {
  if (!path || !saved) return nullptr;
  auto r = store::folder_access::FolderAccess::shared().acquire(path, saved);
  if (!r) return nullptr;
  common::json::Value v = common::json::Value::object();
  for (const auto& [k, val] : *r) v[k] = val;
  return c_copy(common::json::write(v));
}

extern "C" void norvale_folder_access_stop(void) { store::folder_access::FolderAccess::shared().stop(); }

extern "C" char* norvale_folder_exports(void) {
  auto r = store::folder_access::FolderAccess::shared().exports();
  if (!r) return nullptr;
  return c_copy(*r);
}
