/*
 * Tracks the app's long-running work with atomic flags, and puts up the quit question. Each begin
 * call claims its flag without waiting and returns a MoveGuard. When the guard is destroyed it
 * clears its flags, stops keep-awake and, for the moving flag, notifies the busy listener. Moves,
 * exports and updates share the moving flag, so only one of them runs at a time; scans have their
 * own flag and exclude updates under check_lock_. Small helpers reveal paths and open https pages
 * through the desktop.
 */
#include "common/error.hpp"
#include "store/app_runtime.hpp"

#include "platform/files.hpp"

namespace store::app_runtime {

KeepAwake KeepAwake::start() {
  KeepAwake k;
  k.inhibitor_ = platform::desktop::inhibit_sleep("Photos are being moved, scanned or exported");
  return k;
}

// The moved-from guard keeps null pointers, so its destructor clears no flag and sends no busy
// notice.
MoveGuard::MoveGuard(MoveGuard&& o) noexcept
    : owner_(o.owner_),
      main_(std::exchange(o.main_, nullptr)),
      second_(std::exchange(o.second_, nullptr)),
      third_(std::exchange(o.third_, nullptr)),
      keep_awake_(std::move(o.keep_awake_)) {}

MoveGuard::~MoveGuard() {
  // The secondary flags drop before the main one, so nobody sees moving_ false while exporting_ or
  // updating_ is still true.
  if (second_) second_->store(false);
  if (third_) third_->store(false);
  if (main_) main_->store(false);
  keep_awake_.stop();
  // Only guards holding moving_ notify; scan guards never do.
  if (main_ == &owner_->moving_) owner_->busy_changed();
}

void Activity::set_busy_listener(std::function<void()> changed) {
  std::lock_guard lock(listener_lock_);
  busy_listener_ = std::move(changed);
}

// The listener runs under listener_lock_, so it must not call set_busy_listener.
void Activity::busy_changed() {
  std::lock_guard lock(listener_lock_);
  if (busy_listener_) busy_listener_();
}

common::Result<MoveGuard> Activity::begin() {
  bool expected = false;
  // Only one caller can turn false into true; the next one gets kBusy until the guard goes.
  if (!moving_.compare_exchange_strong(expected, true)) return std::unexpected(kBusy);
  busy_changed();
  return MoveGuard(this, &moving_, nullptr, nullptr);
}

common::Result<MoveGuard> Activity::begin_export() {
  bool expected = false;
  if (!moving_.compare_exchange_strong(expected, true)) return std::unexpected(kBusy);
  // Set after moving_ is claimed; the quit question reads it to choose its message.
  exporting_.store(true);
  busy_changed();
  return MoveGuard(this, &moving_, &exporting_, nullptr);
}

common::Result<MoveGuard> Activity::begin_scan() {
  // check_lock_ makes reading updating_ and claiming scanning_ one step against begin_update's
  // opposite pair.
  std::unique_lock lock(check_lock_);
  if (updating_.load()) return std::unexpected(kScanAfterUpdate);
  bool expected = false;
  if (!scanning_.compare_exchange_strong(expected, true)) return std::unexpected(kScanRunning);
  // Scans do not count as busy, so no notice is sent.
  lock.unlock();
  return MoveGuard(this, &scanning_, nullptr, nullptr);
}

common::Result<MoveGuard> Activity::begin_update() {
  std::unique_lock lock(check_lock_);
  if (scanning_.load()) return std::unexpected(kUpdateAfterScan);
  bool expected = false;
  if (!moving_.compare_exchange_strong(expected, true)) return std::unexpected(kUpdateAfterBusy);
  updating_.store(true);
  lock.unlock();
  busy_changed();
  return MoveGuard(this, &moving_, nullptr, &updating_);
}

void Activity::confirm_quit(QuitPrompt& prompt) {
  // exchange returns the previous value, so a second request while the question is open does
  // nothing.
  if (quit_prompt_open_.exchange(true)) return;
  QuitQuestion q;
  q.title = "Quit Norvale?";
  q.confirm = "Quit";
  q.cancel = "Keep Working";
  q.message = exporting_.load()
                  ? "RAW photos are still being exported. If you quit, your completed Move and finished exports are "
                    "kept. Norvale will offer to continue the export next time."
                  : "Photos are still being moved. If you quit, Norvale will check the move and help you finish it "
                    "next time.";
  prompt.ask(q, [this, &prompt](bool quit) {
    quit_prompt_open_.store(false);
    if (!quit) return;
    quit_confirmed_.store(true);
    // quit_confirmed_ is set before exiting; cancelling only reopens the way for a new question.
    prompt.exit(0);
  });
}

// A file is shown in its folder and a folder is opened; anything else, including a missing path,
// is an error.
common::Result<void> reveal(const std::filesystem::path& path) {
  if (platform::is_file(path)) return platform::desktop::show_file(path);
  if (platform::is_directory(path)) return platform::desktop::open_with_desktop(path.string());
  return std::unexpected("This file or folder isn't available.");
}

common::Result<void> check_https(const std::string& url) {
  if (url.size() <= 7 || !url.starts_with("https://")) return std::unexpected("Only secure web pages can be opened.");
  return {};
}

common::Result<void> open_https(const std::string& url) {
  if (auto secure = check_https(url); !secure) return secure;
  return platform::desktop::open_with_desktop(url);
}

}  // namespace store::app_runtime
