// Shared scenes of the journal tests: a real project with a source folder of
// real photos, previews stored as the builder stores them, and manifests of
// folder trees.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.hpp"
#include "execution/executions.hpp"
#include "execution/fault_points.hpp"
#include "execution/source_directories.hpp"
#include "move_test_support.hpp"
#include "preview_fixture.hpp"

namespace journal_test {

namespace stdfs = std::filesystem;

// Relative path → content hash of every regular file, and "dir/" entries for
// folders, below a folder.
using Manifest = std::map<std::string, std::string>;

inline Manifest manifest(const std::string& root) {
  Manifest out;
  std::error_code ec;
  if (!stdfs::exists(root, ec)) return out;
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = stdfs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      out[rel] = "symlink";
    } else if (it->is_directory()) {
      out[rel + "/"] = "dir";
    } else {
      auto h = platform::filesystem::hash(it->path());
      out[rel] = h ? *h : h.error();
    }
  }
  return out;
}

inline std::string content(const std::string& path) { return test_support::read_file(path); }

// Arms fault points for the scope of a test.
struct Faults {
  explicit Faults(const std::string& points) { execution::fault_points::arm(points); }
  ~Faults() { execution::fault_points::arm(""); }
};

struct Scene : move_test::Project {
  std::string src;  // the selected source folder
  std::string out;  // its output folder

  Scene() {
    stdfs::create_directories(tmp / "photos");
    src = stdfs::canonical(tmp / "photos").string();
    out = src + "/NORVALE";
  }

  std::string write(const std::string& rel, const std::string& bytes) {
    const std::string path = src + "/" + rel;
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  execution::Execution preview(const std::vector<preview_fixture::File>& files,
                               const preview_fixture::Options& options = {}) {
    auto e = preview_fixture::store(conn, src, files, options);
    EXPECT_TRUE(e) << (e ? "" : e.error());
    return e.value_or(execution::Execution{});
  }

  // The rows Apply commits before the move loop runs.
  void applying(const execution::Execution& e) {
    for (const auto& d : e.directories)
      run("INSERT INTO execution_directories(execution_id,path) VALUES(?1,?2)", {e.id, d});
    for (const auto& op : e.operations)
      run("INSERT INTO execution_journal(execution_id,ordinal) VALUES(?1,?2)", {e.id, static_cast<int64_t>(op.ordinal)});
    auto r = execution::source_directories::prepare(conn, e);
    ASSERT_TRUE(r) << r.error();
    run("UPDATE execution_snapshots SET status='APPLYING' WHERE id=?1", {e.id});
  }

  execution::Execution load(const std::string& id) {
    auto e = execution::load(conn, id);
    EXPECT_TRUE(e) << (e ? "" : e.error());
    return e.value_or(execution::Execution{});
  }

  std::string status(const std::string& id) { return text("SELECT status FROM execution_snapshots WHERE id=?1", {id}); }
  std::string error(const std::string& id) { return text("SELECT error FROM execution_snapshots WHERE id=?1", {id}); }
  // "STATE" or "STATE: error" of a journal row.
  std::string verdict(const std::string& id, uint64_t ordinal) {
    const std::string state = text("SELECT state FROM execution_journal WHERE execution_id=?1 AND ordinal=?2",
                                   {id, static_cast<int64_t>(ordinal)});
    const std::string err = text("SELECT error FROM execution_journal WHERE execution_id=?1 AND ordinal=?2",
                                 {id, static_cast<int64_t>(ordinal)});
    return err == "NULL" ? state : state + ": " + err;
  }
};

}  // namespace journal_test
