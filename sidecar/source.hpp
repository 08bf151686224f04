// A media file as the sidecar's libraries see it. Every path is opened here
// first, without blocking and without a controlling terminal, and must be a
// regular file: a FIFO, a device or a link to one would hold the opening
// library in open() or feed it bytes for ever. The libraries then open
// /proc/self/fd/N, the very file checked here, so a rename between the check
// and their open cannot put something else in its place, and characters that
// a library would read as options ("x.jpg[shrink=2]") or protocols stay inert.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "common/error.hpp"
#include "media.hpp"

namespace sidecar_program {

class Source {
 public:
  // "path" as the client named it; refused when it is not a regular file.
  [[nodiscard]] static common::Result<Source> open(const std::string& path);

  Source(Source&& o) noexcept;
  Source& operator=(Source&&) = delete;
  Source(const Source&) = delete;
  ~Source();

  // The name the client gave: its extension decides the kind, its file name
  // may hold a date.
  const std::string& name() const { return name_; }
  // What the libraries open.
  const std::string& path() const { return open_path_; }
  Kind kind() const { return kind_; }
  uint64_t size() const { return size_; }
  uint64_t device() const { return dev_; }
  uint64_t inode() const { return ino_; }
  int fd() const { return fd_; }

 private:
  Source() = default;
  std::string name_, open_path_;
  Kind kind_ = Kind::Other;
  uint64_t size_ = 0, dev_ = 0, ino_ = 0;
  int fd_ = -1;
};

// Sizes that a file's own structure claims, checked against the file before a
// library allocates or seeks by them. Nothing when the structure holds.
std::optional<std::string> structure_problem(const Source& source);

}  // namespace sidecar_program
