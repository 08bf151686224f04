/*
 * Splits a descriptor's bytes into lines kept in one buffer: fill appends up to a mebibyte per
 * read, and next scans from start_ for a line feed and hands out the bytes before it. A line
 * longer than max_line_ is dropped while it is read and reported as TooLong once its line feed or
 * the input's end arrives.
 */
#include "platform/line_input.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

bool LineInput::ready_within(std::chrono::milliseconds wait) const {
  // Bytes already read or a seen end let next() go on without touching the descriptor, so no poll
  // is needed.
  if (buffered() || eof_) return true;
  pollfd p{fd_, POLLIN, 0};
  int n;
  do n = ::poll(&p, 1, static_cast<int>(wait.count()));
  while (n < 0 && errno == EINTR);
  // A descriptor poll cannot watch is left to next() to report.
  return n != 0;
}

bool LineInput::fill() {
  if (eof_) return false;
  // Compacts once the handed-out part is at least half the buffer, so each erase moves no more
  // bytes than it frees.
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  size_t old = buf_.size();
  buf_.resize(old + 1024 * 1024);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + old, buf_.size() - old);
    if (n < 0 && errno == EINTR) continue;
    // A read error is treated like the end of input.
    if (n <= 0) {
      buf_.resize(old);
      eof_ = true;
      return false;
    }
    buf_.resize(old + static_cast<size_t>(n));
    return true;
  }
}

LineInput::Outcome LineInput::next(std::string& line) {
  size_t scanned = start_;
  bool too_long = false;
  for (;;) {
    const char* base = buf_.data();
    const void* nl = scanned < buf_.size() ? std::memchr(base + scanned, '\n', buf_.size() - scanned) : nullptr;
    if (nl) {
      size_t end = static_cast<size_t>(static_cast<const char*>(nl) - base);
      if (!too_long && end - start_ <= max_line_) line.assign(base + start_, end - start_);
      start_ = end + 1;
      return too_long ? Outcome::TooLong : Outcome::Line;
    }
    if (buf_.size() - start_ > max_line_) {
      // Past the limit: drop what was read and look only for the line's end.
      too_long = true;
      buf_.clear();
      start_ = 0;
    }
    size_t unread_from = buf_.size() - start_;
    bool more = fill();
    // Scanning resumes after the bytes already searched; with start_ 0 and 10 unread bytes before
    // fill, the next memchr starts at 10.
    scanned = start_ + unread_from;
    if (!more) {
      if (too_long) return Outcome::TooLong;
      if (start_ < buf_.size()) {
        line.assign(buf_.data() + start_, buf_.size() - start_);
        start_ = buf_.size();
        return Outcome::Line;
      }
      return Outcome::End;
    }
  }
}

}  // namespace platform
