// The request lines of a program that reads one request per line on its
// standard input (the analysis sidecar, the quality helper): blocking reads,
// a line limit that skips an over-long line unkept and goes on with the
// next, and a last request that the input ends without a line feed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace platform {

// Lines from a descriptor, without the line feed.
class LineInput {
 public:
  enum class Outcome { Line, TooLong, End };
  LineInput(int fd, size_t max_line) : fd_(fd), max_line_(max_line) {}
  Outcome next(std::string& line);
  // Bytes read but not handed out yet.
  bool buffered() const { return start_ < buf_.size(); }
  // Whether next() has something to start on within `wait`: bytes read but
  // not handed out, bytes waiting on the descriptor, or its end.
  bool ready_within(std::chrono::milliseconds wait) const;

 private:
  bool fill();
  int fd_;
  size_t max_line_;
  std::string buf_;
  size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace platform
