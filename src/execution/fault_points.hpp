// Places in the move engine where a test build can stop the process at once
// or make a step fail, to prove that every interruption can be recovered.
// Shipped builds compile every call here to nothing.
//
// A test arms points through the environment variable NORVALE_FAULT (read
// once, at the first point reached) or through arm():
//   NORVALE_FAULT="copy:PUBLISHED#2=kill,flush:file=EIO"
// "point#n" acts on the n-th time the point is reached (the first when "#n"
// is left out); "kill" ends the process with SIGKILL, an error name (EIO,
// ENOSPC, EACCES, EEXIST, ENOENT, EXDEV, EPERM) makes the step fail with that
// operating-system error. NORVALE_FAULT_TRACE names a file to which every
// point reached is appended, one name a line.
#pragma once

#include <expected>
#include <string>

#include "common/error.hpp"

namespace execution::fault_points {

#ifdef NORVALE_FAULT_POINTS

// A point where the process may be stopped.
void hit(const char* point);
// A point where a step may fail: the injected error's text, or nothing.
[[nodiscard]] common::Result<void> check(const char* point);
// Replaces the armed points (the environment is no longer read) and clears
// the counts; "" disarms.
void arm(const std::string& points);
// How many times the point was reached since the last arm().
unsigned reached(const std::string& point);

#else

inline void hit(const char*) {}
[[nodiscard]] inline common::Result<void> check(const char*) { return {}; }

#endif

}  // namespace execution::fault_points
