// Desktop services of the running session: keeping the computer awake,
// showing a file in the file manager and opening folders and web pages.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "common/error.hpp"

namespace platform::desktop {

// A logind "idle:sleep" block inhibitor; the lock lasts while its
// descriptor is open.
class SleepInhibitor {
 public:
  explicit SleepInhibitor(int fd) : fd_(fd) {}
  SleepInhibitor(SleepInhibitor&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  SleepInhibitor& operator=(SleepInhibitor&& o) noexcept;
  SleepInhibitor(const SleepInhibitor&) = delete;
  SleepInhibitor& operator=(const SleepInhibitor&) = delete;
  ~SleepInhibitor();
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Nothing when there is no system bus or logind refuses; that is said once
// on standard error and the work goes on without it.
std::optional<SleepInhibitor> inhibit_sleep(const std::string& why);

// Shows the file selected in its folder through the file manager's D-Bus
// service; without one, opens the folder.
[[nodiscard]] common::Result<void> show_file(const std::filesystem::path& file);

// Hands a folder path or a URL to the desktop's opener (xdg-open), started
// with an argument vector and reaped in the background, not waited for.
[[nodiscard]] common::Result<void> open_with_desktop(const std::string& target);

}  // namespace platform::desktop
