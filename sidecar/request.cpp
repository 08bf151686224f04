#include "request.hpp"
#include "common/error.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sidecar_program {
namespace {

class Builder : public nlohmann::json_sax<In> {
 public:
  bool null() override { return put(In(nullptr)); }
  bool boolean(bool v) override { return put(In(v)); }
  bool number_integer(number_integer_t v) override { return put(In(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(In(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(In(v)); }
  bool string(string_t& v) override { return put(In(std::move(v))); }
  bool binary(binary_t&) override { return put(In(nullptr)); }
  bool start_object(std::size_t) override { return open(In::object()); }
  bool start_array(std::size_t) override { return open(In::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (skipped_ > 0) return true;
    In& object = *stack_.back();
    if (object.contains(k)) {
      if (problem_.empty()) problem_ = "the request repeats the key \"" + k + "\"";
      // The first value stays; the repeated one is read into a spare slot.
      pending_ = &spare_;
      return true;
    }
    pending_ = &object[k];
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  In root;
  std::string problem_, error_;

 private:
  In* place(In v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    In& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }
  bool put(In v) {
    if (skipped_ == 0) place(std::move(v));
    return true;
  }
  bool open(In v) {
    if (skipped_ > 0 || stack_.size() >= kMaxNesting) {
      if (skipped_++ == 0 && problem_.empty())
        problem_ = "the request nests deeper than " + std::to_string(kMaxNesting) + " levels";
      return true;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    if (skipped_ > 0) --skipped_;
    else stack_.pop_back();
    return true;
  }

  std::vector<In*> stack_;
  In* pending_ = nullptr;
  In spare_;
  size_t skipped_ = 0;
};

// The parser's message without its "[json.exception.parse_error.101] " prefix.
std::string parse_message(const std::string& what) {
  auto close = what.find("] ");
  return close == std::string::npos ? what : what.substr(close + 2);
}

}  // namespace

common::Result<ParsedRequest> parse_request(std::string_view line) {
  Builder b;
  bool ok = In::sax_parse(line.begin(), line.end(), &b, nlohmann::detail::input_format_t::json, true, true);
  if (!ok) return std::unexpected(parse_message(b.error_.empty() ? std::string("malformed JSON") : b.error_));
  return ParsedRequest{std::move(b.root), std::move(b.problem_)};
}

bool LineInput::fill() {
  if (eof_) return false;
  if (start_ > 0 && start_ >= buf_.size() / 2) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  size_t old = buf_.size();
  buf_.resize(old + 1024 * 1024);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + old, buf_.size() - old);
    if (n < 0 && errno == EINTR) continue;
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
      if (!too_long && end - start_ <= kMaxLine) line.assign(base + start_, end - start_);
      start_ = end + 1;
      return too_long ? Outcome::TooLong : Outcome::Line;
    }
    if (buf_.size() - start_ > kMaxLine) {
      // Past the limit: drop what was read and look only for the line's end.
      too_long = true;
      buf_.clear();
      start_ = 0;
    }
    size_t unread_from = buf_.size() - start_;
    bool more = fill();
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

}  // namespace sidecar_program
