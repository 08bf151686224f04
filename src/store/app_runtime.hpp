// Process-wide activity state: at most one busy operation (move, Undo/Redo,
// finishing a move, saved-review changes, RAW export, update install) and at
// most one scan at a time; a scan and an update install exclude each other.
// Each guard keeps the computer awake while it is held.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "platform/desktop.hpp"

namespace store::app_runtime {

// Keeps the computer from idle sleep while held; absent when the system
// offers no way to do so, and the operation goes on without it.
class KeepAwake {
 public:
  static KeepAwake start();
  bool active() const { return inhibitor_.has_value(); }
  // Releases the inhibitor now (also done when dropped).
  void stop() { inhibitor_.reset(); }

 private:
  std::optional<platform::desktop::SleepInhibitor> inhibitor_;
};

class Activity;

// Held for the length of one operation; releasing it clears its flags, then
// stops keep-awake. Movable to another thread.
class MoveGuard {
 public:
  MoveGuard(MoveGuard&& o) noexcept;
  MoveGuard& operator=(MoveGuard&&) = delete;
  MoveGuard(const MoveGuard&) = delete;
  ~MoveGuard();
  bool keeps_awake() const { return keep_awake_.active(); }

 private:
  friend class Activity;
  MoveGuard(Activity* owner, std::atomic<bool>* main, std::atomic<bool>* second, std::atomic<bool>* third)
      : owner_(owner), main_(main), second_(second), third_(third), keep_awake_(KeepAwake::start()) {}
  Activity* owner_;
  std::atomic<bool>* main_;
  std::atomic<bool>* second_;
  std::atomic<bool>* third_;
  KeepAwake keep_awake_;
};

inline constexpr const char* kBusy = "A move, Undo or RAW export is already running.";
// Nothing that runs under the check lock can fail half-way, so the lock never
// becomes unusable; the text stays for the command layer's table of refusals.
inline constexpr const char* kUnavailable = "Norvale activity state is unavailable.";
inline constexpr const char* kScanAfterUpdate = "Norvale can scan after the update finishes.";
inline constexpr const char* kScanRunning = "A scan is already running.";
inline constexpr const char* kUpdateAfterScan = "Norvale can update after the scan finishes.";
inline constexpr const char* kUpdateAfterBusy = "Norvale can update after the move, Undo or RAW export finishes.";

// The quit question, shown by the window. `ask` must not block: it shows the
// dialog and later calls `answer` once, on any thread, with true when the
// user chose "Quit".
struct QuitQuestion {
  std::string title;
  std::string message;
  std::string confirm;
  std::string cancel;
};
class QuitPrompt {
 public:
  virtual ~QuitPrompt() = default;
  virtual void ask(const QuitQuestion& question, std::function<void(bool quit)> answer) = 0;
  // Asks the application to exit with the code.
  virtual void exit(int code) = 0;
};

// One per process, created at start-up and shared as application state.
class Activity {
 public:
  Activity() = default;
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

  [[nodiscard]] common::Result<MoveGuard> begin();
  [[nodiscard]] common::Result<MoveGuard> begin_export();
  [[nodiscard]] common::Result<MoveGuard> begin_scan();
  [[nodiscard]] common::Result<MoveGuard> begin_update();

  bool moving() const { return moving_.load(); }
  bool scanning() const { return scanning_.load(); }
  bool updating() const { return updating_.load(); }
  bool exporting() const { return exporting_.load(); }
  bool quit_prompt_open() const { return quit_prompt_open_.load(); }
  bool quit_confirmed() const { return quit_confirmed_.load(); }

  // Whether a close or exit request must be held back and the user asked.
  bool should_confirm_quit() const { return moving_.load() && !quit_confirmed_.load(); }

  // Shows the quit question at most once at a time. The Activity must
  // outlive the answer (it lives as long as the process).
  void confirm_quit(QuitPrompt& prompt);

  // Called after the busy flag was set or cleared, on the thread that did
  // it, so that the window can follow it without polling; must not block.
  // Replacing or clearing it waits for a call in progress to end.
  void set_busy_listener(std::function<void()> changed);

 private:
  friend class MoveGuard;
  void busy_changed();

  std::atomic<bool> moving_{false};
  std::atomic<bool> scanning_{false};
  std::atomic<bool> updating_{false};
  std::atomic<bool> exporting_{false};
  std::atomic<bool> quit_prompt_open_{false};
  std::atomic<bool> quit_confirmed_{false};
  std::mutex check_lock_;
  std::mutex listener_lock_;
  std::function<void()> busy_listener_;
};

// Free-function form used by the command layer.
inline void confirm_quit(Activity& activity, QuitPrompt& prompt) { activity.confirm_quit(prompt); }

// Shows a file selected in its folder, or opens a folder.
[[nodiscard]] common::Result<void> reveal(const std::filesystem::path& path);
// Opens a secure web page in the browser.
[[nodiscard]] common::Result<void> open_https(const std::string& url);
// The refusal of open_https for an address that is not a secure web page.
[[nodiscard]] common::Result<void> check_https(const std::string& url);

}  // namespace store::app_runtime
