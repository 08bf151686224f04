// Helpers for the move engine's tests: planned operations over real files,
// and folders that refuse writes even to root.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "execution/filesystem.hpp"
#include "execution/paths.hpp"
#include "execution/records.hpp"

namespace move_test {

inline std::string must(const std::expected<std::string, std::string>& r) {
  EXPECT_TRUE(r) << r.error();
  return r.value_or("");
}

// A planned move of `source` (an existing file below source_root) to
// `destination`, with the fingerprints taken now.
inline execution::Operation plan(const std::string& execution_id, uint64_t ordinal, const std::string& source_root,
                                 const std::string& source, const std::string& destination_root,
                                 const std::string& destination) {
  namespace fs = execution::filesystem;
  execution::Operation op;
  op.ordinal = ordinal;
  op.itemId = "item-" + std::to_string(ordinal);
  op.mediaFileId = "media-" + std::to_string(ordinal);
  op.source = source;
  op.destination = destination;
  op.temporary = execution::paths::join(*execution::paths::parent(destination),
                                        execution::temporary_name(execution_id, ordinal));
  op.sourceRecovery =
      execution::paths::join(*execution::paths::parent(source), execution::source_recovery_name(execution_id, ordinal));
  op.semantics = execution::SEMANTICS_SAME_VOLUME_MOVE;
  op.sizeBytes = std::filesystem::file_size(source);
  op.sha256 = must(fs::hash(source));
  op.metadataSignature = must(fs::metadata::signature_impl(source, false));
  op.sourceIdentity = must(fs::identity(source));
  op.sourceRoot = source_root;
  op.sourceRootIdentity = must(fs::identity(source_root));
  op.destinationRoot = destination_root;
  op.destinationRootIdentity = must(fs::identity(destination_root));
  return op;
}

// Makes a folder unwritable for the rest of the scope. Root may write into
// any folder whatever its mode, but not into an immutable one.
class Unwritable {
 public:
  explicit Unwritable(std::filesystem::path p) : path_(std::move(p)) {
    if (::geteuid() == 0) {
      immutable_ = set_immutable(true);
    } else {
      ::chmod(path_.c_str(), 0500);
    }
  }
  ~Unwritable() {
    if (immutable_) set_immutable(false);
    ::chmod(path_.c_str(), 0700);
  }
  Unwritable(const Unwritable&) = delete;
  Unwritable& operator=(const Unwritable&) = delete;
  // False when the file system refused the flag; the test should skip.
  bool effective() const { return ::geteuid() != 0 || immutable_; }

 private:
  bool set_immutable(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }

  std::filesystem::path path_;
  bool immutable_ = false;
};

}  // namespace move_test
