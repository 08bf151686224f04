#include "source.hpp"
#include "common/error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace sidecar_program {

common::Result<Source> Source::open(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string("the path holds a NUL byte"));
  // O_NONBLOCK: opening a FIFO for reading waits for a writer otherwise.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("cannot open the file: {}", std::strerror(errno)));
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(fmt::format("cannot read the file's status: {}", std::strerror(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(S_ISDIR(st.st_mode) ? "the path is a folder" : "the path is not a regular file"));
  }
  // Reads of a regular file never wait anyway; the libraries expect a
  // blocking descriptor all the same.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  Source s;
  s.name_ = path;
  s.open_path_ = fmt::format("/proc/self/fd/{}", fd);
  s.kind_ = kind_of(path);
  s.size_ = static_cast<uint64_t>(st.st_size);
  s.dev_ = static_cast<uint64_t>(st.st_dev);
  s.ino_ = static_cast<uint64_t>(st.st_ino);
  s.fd_ = fd;
  return s;
}

Source::Source(Source&& o) noexcept
    : name_(std::move(o.name_)),
      open_path_(std::move(o.open_path_)),
      kind_(o.kind_),
      size_(o.size_),
      dev_(o.dev_),
      ino_(o.ino_),
      fd_(std::exchange(o.fd_, -1)) {}

Source::~Source() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

bool read_at(int fd, uint64_t at, void* buf, size_t n) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

uint32_t big_endian32(const unsigned char* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// PNG: every chunk before the image data must fit in the file. A chunk that
// claims two gigabytes has each reader allocate and read that much before it
// notices the end of the file; image data cut short is only a photo half
// copied, and its metadata still counts.
std::optional<std::string> png_problem(const Source& s) {
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  unsigned char head[8];
  if (!read_at(s.fd(), 0, head, 8) || std::memcmp(head, kSignature, 8) != 0) return std::nullopt;
  uint64_t at = 8;
  // Chunk headers are 12 bytes apart at the least; the count bounds the walk
  // on a file of many tiny chunks.
  for (int chunks = 0; at + 8 <= s.size() && chunks < 100000; ++chunks) {
    unsigned char chunk[8];
    if (!read_at(s.fd(), at, chunk, 8)) return std::nullopt;
    uint64_t length = big_endian32(chunk);
    std::string_view type(reinterpret_cast<const char*>(chunk + 4), 4);
    if (type == "IDAT" || type == "IEND") return std::nullopt;
    if (length > 0x7fffffffu || at + 12 + length > s.size())
      return fmt::format("a PNG chunk at byte {} claims {} bytes, more than the file holds", at, length);
    at += 12 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> structure_problem(const Source& source) { return png_problem(source); }

}  // namespace sidecar_program
