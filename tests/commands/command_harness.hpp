// Calling commands the way the page does: a name and a JSON object in, a
// reply out, through the real handler with its pool and status thread, and
// every event the bodies sent kept in the order the page would see it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/handler.hpp"
#include "common/json.hpp"
#include "platform/process.hpp"
#include "preparation/sidecar.hpp"
#include "preparation/thumbnails.hpp"
#include "store/db.hpp"
#include "support/temp_dir.hpp"

namespace command_test {

// A main queue drained by the test's own thread.
struct Loop {
  std::mutex lock;
  std::condition_variable woken;
  bool pending = false;
  commands::MainQueue queue{[this] {
    std::lock_guard g(lock);
    pending = true;
    woken.notify_all();
  }};
  void run_until(const std::function<bool()>& done) {
    while (!done()) {
      {
        std::unique_lock g(lock);
        woken.wait(g, [&] { return pending; });
        pending = false;
      }
      queue.drain();
    }
  }
};

struct Harness {
  Loop loop;
  store::app_runtime::Activity activity;
  std::vector<std::string> delivered;  // event messages and "answer" marks, in arrival order
  commands::App app{activity, loop.queue, [this](const std::string& m) { delivered.push_back(m); }};
  commands::BlockingPool pool{8};
  commands::SerialWorker status;

  using Pending = std::shared_ptr<std::optional<commands::Reply>>;

  // Sends the call and returns at once; the reply arrives while the loop runs.
  Pending send(commands::Handler& handler, std::string_view name, std::string arguments) {
    auto reply = std::make_shared<std::optional<commands::Reply>>();
    bool handled = handler.handle(name, std::move(arguments), [this, reply](commands::Reply r) {
      delivered.push_back("answer");
      *reply = std::move(r);
    });
    EXPECT_TRUE(handled) << name;
    if (!handled) *reply = commands::Reply{commands::Outcome::kError, "not handled"};
    return reply;
  }
  commands::Reply wait(const Pending& pending) {
    loop.run_until([&] { return pending->has_value(); });
    return **pending;
  }
  commands::Reply call(commands::Handler& handler, std::string_view name, std::string arguments) {
    return wait(send(handler, name, std::move(arguments)));
  }

  // The payloads of one event, in order.
  std::vector<common::json::Value> events(std::string_view name) const {
    std::vector<common::json::Value> out;
    for (const auto& m : delivered) {
      if (m == "answer") continue;
      auto v = common::json::parse(m);
      if (v && (*v)["event"] == name) out.push_back((*v)["payload"]);
    }
    return out;
  }
};

// The application data folder of one test (XDG_DATA_HOME points into the
// test's temporary folder), with workspace projects made the way the
// folder choice makes them.
class DataFolder {
 public:
  DataFolder() {
    ::setenv("XDG_DATA_HOME", (dir_ / "xdg").c_str(), 1);
    std::filesystem::create_directories(dir_ / "xdg");
  }
  ~DataFolder() { ::unsetenv("XDG_DATA_HOME"); }

  std::filesystem::path storage() const { return dir_ / "xdg/norvale"; }
  const test_support::TempDir& dir() const { return dir_; }

  // An existing project under workspaces/<name>; its canonical folder.
  std::filesystem::path workspace(const std::string& name = "default") const {
    auto project = store::db::open_project(storage() / "workspaces" / name);
    EXPECT_TRUE(project) << (project ? "" : project.error().text());
    return project ? project->path : std::filesystem::path();
  }

 private:
  test_support::TempDir dir_;
};

// A handler on a data folder of its own whose scans run the real sidecar,
// with thumbnails held back.
struct RealScan {
  DataFolder data;
  Harness h;
  commands::Handler handler{h.app, h.pool, h.status};
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;

  RealScan() { preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR); }
  ~RealScan() { preparation::sidecar::testing::set_program(std::nullopt); }
};

// Applies the stored preview `id` in the crash driver, a process of its own,
// with the fault point `fault` armed to kill it; whether it was killed.
inline ::testing::AssertionResult killed_applying(const std::filesystem::path& project, const std::string& id,
                                                  const std::string& fault) {
  platform::process::Options o;
  o.argv = {NORVALE_CRASH_DRIVER, "apply", project.string(), id};
  o.set_env = {{"NORVALE_FAULT", fault}};
  o.in = platform::process::Stream::Null;
  auto run = platform::process::run(o, {}, std::chrono::seconds(120));
  if (!run) return ::testing::AssertionFailure() << run.error();
  if (run->status.exited || run->status.code != SIGKILL) return ::testing::AssertionFailure() << run->out;
  return ::testing::AssertionSuccess();
}

// {"projectPath": path} plus the given members.
inline std::string args(const std::filesystem::path& project,
                        common::json::Value more = common::json::Value::object()) {
  common::json::Value v = common::json::Value::object();
  v["projectPath"] = project.string();
  for (auto it = more.begin(); it != more.end(); ++it) v[it.key()] = it.value();
  return common::json::write(v);
}

inline common::json::Value value_of(const commands::Reply& reply) {
  EXPECT_EQ(reply.outcome, commands::Outcome::kValue) << reply.text;
  auto v = common::json::parse(reply.text);
  return v ? *v : common::json::Value();
}

}  // namespace command_test
