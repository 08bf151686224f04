// The road from command bodies and long work back to the page.
//
// Answers and events travel through one first-in first-out queue that the
// main thread drains (MainQueue), so an answer never overtakes an event that
// its command sent before it, and the page sees events in the order they
// were sent. The window drains the queue on its event loop; the test host on
// a dispatcher thread of its own.
//
// App is the application handle that bodies receive: the process's activity
// state, event emission and the application data folder.
#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"
#include "store/app_runtime.hpp"

namespace commands {

class MainQueue {
 public:
  // `wake` asks the owner to call drain() soon; it is called from any
  // thread, once each time the queue stops being empty.
  explicit MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Any thread.
  void post(std::function<void()> task);
  // The owner's thread: runs every queued task in order, also those posted
  // while it runs.
  void drain();

 private:
  std::function<void()> wake_;
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  bool wake_pending_ = false;
};

// The one message form of an event: {"event": name, "payload": value},
// written by the JSON writer. The page reads it with JSON.parse; nothing of
// the payload is ever pasted into script text.
std::string event_message(std::string_view event, const common::json::Value& payload);

// Hands one event message to every page; runs on the queue's thread.
using EventDelivery = std::function<void(const std::string& message)>;

class App {
 public:
  App(store::app_runtime::Activity& activity, MainQueue& main, EventDelivery deliver)
      : activity_(activity), main_(main), deliver_(std::move(deliver)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  store::app_runtime::Activity& activity() { return activity_; }

  // Any thread. Sends the event to every page after everything posted
  // before it; a page that cannot take it misses it, and the sender is not
  // told.
  void emit(std::string_view event, const common::json::Value& payload);

  // Any thread: runs `task` on the queue's thread, in order.
  void on_main(std::function<void()> task) { main_.post(std::move(task)); }

  // The application's local data folder, resolved on every call.
  [[nodiscard]] common::Result<std::filesystem::path> data_folder() const;

  // The native folder panel: the window fills this slot at start-up with its
  // own panel, parented on itself; tests fill it with a scripted choice. It
  // is called on the queue's thread, must not block, and calls `done` once,
  // on any thread, with the chosen path, none when the user cancelled, or
  // the panel's error text. `last` is the folder chosen last (empty when
  // none is known); the panel opens near it.
  using PickedFolder = common::Result<std::optional<std::string>>;
  using FolderPanel =
      std::function<void(const std::filesystem::path& last, std::function<void(PickedFolder)> done)>;
  void set_folder_panel(FolderPanel panel) { folder_panel_ = std::move(panel); }
  // Not on the queue's thread: shows the panel there and waits for the
  // choice. Without a panel (a host with no window) it says so.
  PickedFolder pick_folder(const std::filesystem::path& last);

  // Shows a file or folder in the file manager; the desktop's by default,
  // a recording stand-in in tests.
  using Revealer = std::function<common::Result<void>(const std::filesystem::path&)>;
  void set_revealer(Revealer revealer) { revealer_ = std::move(revealer); }
  [[nodiscard]] common::Result<void> reveal(const std::filesystem::path& path) const;

  // Opens a secure web page in the browser; the desktop's by default, a
  // recording stand-in in tests.
  using Browser = std::function<common::Result<void>(const std::string& url)>;
  void set_browser(Browser browser) { browser_ = std::move(browser); }
  [[nodiscard]] common::Result<void> open_https(const std::string& url) const;

 private:
  store::app_runtime::Activity& activity_;
  MainQueue& main_;
  EventDelivery deliver_;
  FolderPanel folder_panel_;
  Revealer revealer_;
  Browser browser_;
};

}  // namespace commands
