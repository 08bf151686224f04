/*
 * Implements the main-thread queue that carries answers and events in order, and the App calls
 * built on it. emit serialises the event at once and delivers it through the queue. pick_folder
 * posts the panel to the queue and blocks its caller on a promise until the panel reports.
 */
#include "commands/channel.hpp"
#include "common/error.hpp"

#include <future>
#include <memory>

#include "platform/data_folder.hpp"

namespace commands {

void MainQueue::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(task));
    // Only the post that finds no wake pending calls wake. The flag is cleared only when drain
    // empties the queue, so posts made during a drain add work without waking again.
    if (!wake_pending_) wake = wake_pending_ = true;
  }
  // Called outside the lock: the mutex is not recursive, so a wake that drained on this thread
  // would otherwise deadlock.
  if (wake) wake_();
}

void MainQueue::drain() {
  while (true) {
    std::function<void()> task;
    {
      std::lock_guard guard(lock_);
      if (queue_.empty()) {
        wake_pending_ = false;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run unlocked so the task itself may post. What it posts is taken by this same loop before
    // drain returns.
    task();
  }
}

std::string event_message(std::string_view event, const common::json::Value& payload) {
  common::json::Value message = common::json::Value::object();
  message["event"] = std::string(event);
  message["payload"] = payload;
  return common::json::write(message);
}

void App::emit(std::string_view event, const common::json::Value& payload) {
  // The message is written on the emitting thread, so later changes to the payload do not reach
  // the page.
  main_.post([this, message = event_message(event, payload)] {
    if (deliver_) deliver_(message);
  });
}

common::Result<std::filesystem::path> App::data_folder() const {
  return platform::application_data_folder();
}

App::PickedFolder App::pick_folder(const std::filesystem::path& last) {
  if (!folder_panel_) return std::unexpected("The folder panel is not available here.");
  // Shared because both the posted task and the panel's done callback hold it, and done may run on
  // another thread.
  auto chosen = std::make_shared<std::promise<PickedFolder>>();
  auto answer = chosen->get_future();
  main_.post([panel = folder_panel_, last, chosen] {
    panel(last, [chosen](PickedFolder picked) { chosen->set_value(std::move(picked)); });
  });
  // Blocks until done is called. The panel only opens when the queue drains, so this must run off
  // the queue's thread.
  return answer.get();
}

common::Result<void> App::open_https(const std::string& url) const {
  // The address is checked whoever opens it.
  if (!browser_) return store::app_runtime::open_https(url);
  if (auto secure = store::app_runtime::check_https(url); !secure) return secure;
  return browser_(url);
}

common::Result<void> App::reveal(const std::filesystem::path& path) const {
  return revealer_ ? revealer_(path) : store::app_runtime::reveal(path);
}

}  // namespace commands
