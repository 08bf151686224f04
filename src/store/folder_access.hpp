// Folder access bookkeeping for sandboxed helpers. Linux has no sandbox and
// no security-scoped bookmarks: a folder's "bookmark" is its absolute path
// (base64 of its bytes), resolving it gives that path back, and starting
// access only checks that the folder can be read. The entry points keep their
// shapes so that helpers and a future port can rely on them.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

namespace store::folder_access {

struct Failure {
  enum class Kind { Invalid = 0, Denied = 1, Moved = 2, System = 3 };
  Kind kind;
  std::string text;  // the system's error for System
};

class FolderAccess {
 public:
  static FolderAccess& shared();

  // {"path": path as given, "bookmark": base64 bookmark to keep}.
  [[nodiscard]] std::expected<std::map<std::string, std::string>, Failure> acquire(const std::string& path,
                                                                                   const std::string& saved);
  // JSON array of the bookmarks of every active folder.
  [[nodiscard]] std::expected<std::string, Failure> exports();
  void stop();

 private:
  std::mutex lock_;
  std::map<std::string, std::filesystem::path> active_;
};

}  // namespace store::folder_access

extern "C" {
// JSON object text with "path" and "bookmark", or null; free() the result.
__attribute__((visibility("default"))) char* norvale_folder_access(const char* path, const char* saved);
__attribute__((visibility("default"))) void norvale_folder_access_stop(void);
// JSON array text, or null; free() the result.
__attribute__((visibility("default"))) char* norvale_folder_exports(void);
}
