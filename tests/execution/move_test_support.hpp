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

#include "common/error.hpp"
#include "execution/paths.hpp"
#include "execution/records.hpp"
#include "platform/filesystem.hpp"

namespace move_test {

inline std::string must(const common::Result<std::string>& r) {
  EXPECT_TRUE(r) << r.error();
  return r.value_or("");
}

// A planned move of `source` (an existing file below source_root) to
// `destination`, with the fingerprints taken now.
inline execution::Operation plan(const std::string& execution_id, uint64_t ordinal, const std::string& source_root,
                                 const std::string& source, const std::string& destination_root,
                                 const std::string& destination) {
  namespace fs = platform::filesystem;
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
  op.semantics = execution::Semantics::SameVolumeMove;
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

#include "common/json.hpp"
#include "common/sqlite.hpp"
#include "store/connection.hpp"
#include "support/temp_dir.hpp"

namespace move_test {

// A real project in a temporary folder with its standard connection.
struct Project {
  test_support::TempDir tmp;
  common::sqlite::Connection conn;

  Project() {
    auto c = store::connect(tmp / "project");
    if (!c) {
      ADD_FAILURE() << c.error();
      return;
    }
    conn = std::move(*c);
  }

  void run(const std::string& sql, const std::vector<common::sqlite::Param>& params = {}) {
    auto r = conn.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
  }
  std::string text(const std::string& sql, const std::vector<common::sqlite::Param>& params = {}) {
    auto r = conn.query_text(sql, params);
    EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().message);
    return r && *r ? **r : "NULL";
  }

  // Stores the execution as a preview would, then sets its status.
  void insert(const execution::Execution& e, const std::string& status = "PREVIEW") {
    run("INSERT INTO execution_snapshots(id,plan_id,snapshot_json,status) VALUES(?1,?2,?3,'PREVIEW')",
        {e.id, e.planId, common::json::to_text(e)});
    if (status != "PREVIEW") run("UPDATE execution_snapshots SET status=?1 WHERE id=?2", {status, e.id});
  }
  // One journal row per operation, in the given state.
  void journal(const execution::Execution& e, const std::string& state) {
    for (const auto& op : e.operations)
      run("INSERT INTO execution_journal(execution_id,ordinal,phase,state) VALUES(?1,?2,?3,?4)",
          {e.id, static_cast<int64_t>(op.ordinal), std::string(state == "COMMITTED" ? "COMMITTED" : "PREPARED"), state});
  }
};

// An execution record with n operations whose paths are only text.
inline execution::Execution record(const std::string& id, size_t operations = 1) {
  execution::Execution e;
  e.id = id;
  e.planId = "plan-" + id;
  e.planSignature = std::string(64, '0');
  for (size_t i = 0; i < operations; ++i) {
    execution::Operation op;
    op.ordinal = i;
    op.itemId = "item";
    op.mediaFileId = "media-" + std::to_string(i);
    op.source = "/src/" + std::to_string(i) + ".jpg";
    op.destination = "/src/NORVALE/x/" + std::to_string(i) + ".jpg";
    op.semantics = execution::Semantics::SameVolumeMove;
    e.operations.push_back(op);
  }
  e.physicalFiles = operations;
  return e;
}

}  // namespace move_test
