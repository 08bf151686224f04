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
#include "common/sidecar_protocol.hpp"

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

// Values nested deeper than common::sidecar_protocol::kMaxNesting are not
// built at all, so a line nested a million deep costs no memory and no
// recursion. A line longer than kMaxRequestLine is skipped unread.

struct ParsedRequest {
  In value;
  // Set when the text is JSON but has repeated keys or nests too deeply: the
  // request is refused, yet its "request_id" (when it got one) is known.
  std::string problem;
};

// Read by common::json's one strict reader. Malformed JSON gives the
// parser's message with its position.
[[nodiscard]] common::Result<ParsedRequest> parse_request(std::string_view line);

}  // namespace sidecar_program
