#include "request.hpp"
#include "common/error.hpp"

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
    if (skipped_ > 0 || stack_.size() >= common::sidecar_protocol::kMaxNesting) {
      if (skipped_++ == 0 && problem_.empty())
        problem_ = "the request nests deeper than " + std::to_string(common::sidecar_protocol::kMaxNesting) + " levels";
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

}  // namespace sidecar_program
