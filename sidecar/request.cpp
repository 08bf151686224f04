#include "request.hpp"
#include "common/error.hpp"
#include "common/json_reader.hpp"

namespace sidecar_program {

common::Result<ParsedRequest> parse_request(std::string_view line) {
  // A repeated key or too deep a nesting is reported, not refused at once:
  // the request is still refused, but its refusal carries its request_id.
  auto read = common::json::read<In>(
      line, {.max_depth = common::sidecar_protocol::kMaxNesting, .problems = common::json::Problems::Report});
  NORVALE_TRY(read);
  ParsedRequest out{std::move(read->value), {}};
  if (read->problem) {
    out.problem =
        read->problem->kind == common::json::Problem::Kind::RepeatedKey
            ? "the request repeats the key \"" + read->problem->key + "\""
            : "the request nests deeper than " + std::to_string(common::sidecar_protocol::kMaxNesting) + " levels";
  }
  return out;
}

}  // namespace sidecar_program
