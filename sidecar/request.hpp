// Request lines as the sidecar reads them: from its standard input in bounded
// lines, into a JSON value whose objects are hashed, so that a request with a
// hundred thousand keys is read in time proportional to its length.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace sidecar_program {

template <class Key, class Value, class Unused = void,
          class Allocator = std::allocator<std::pair<const Key, Value>>>
struct HashedMap : std::unordered_map<Key, Value, std::hash<Key>, std::equal_to<Key>, Allocator> {
  using std::unordered_map<Key, Value, std::hash<Key>, std::equal_to<Key>, Allocator>::unordered_map;
  // The JSON library asks for an ordering type; the map itself needs none.
  using key_compare = std::equal_to<>;
};

// A request as read; replies are written with common::json::Value.
using In = nlohmann::basic_json<HashedMap>;

// Requests nest four levels at most. Deeper values are not built at all, so a
// line nested a million deep costs no memory and no recursion.
inline constexpr size_t kMaxNesting = 64;
// The longest request line kept; a longer one is skipped unread.
inline constexpr size_t kMaxLine = 16 * 1024 * 1024;

struct ParsedRequest {
  In value;
  // Set when the text is JSON but has repeated keys or nests too deeply: the
  // request is refused, yet its "request_id" (when it got one) is known.
  std::string problem;
};

// Malformed JSON gives the parser's message.
[[nodiscard]] common::Result<ParsedRequest> parse_request(std::string_view line);

// Lines from a descriptor, without the line feed.
class LineInput {
 public:
  enum class Outcome { Line, TooLong, End };
  explicit LineInput(int fd) : fd_(fd) {}
  Outcome next(std::string& line);
  // Bytes read but not handed out yet.
  bool buffered() const { return start_ < buf_.size(); }

 private:
  bool fill();
  int fd_;
  std::string buf_;
  size_t start_ = 0;
  bool eof_ = false;
};

}  // namespace sidecar_program
