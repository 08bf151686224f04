/*
 * Turns execution statuses into their stored words and back through the single kWords table.
 */
#include "store/execution_status.hpp"

#include <algorithm>

#include "common/words.hpp"

namespace store::execution_status {

std::string_view word(Status status) { return common::words::text(kWords, status); }
// This is a linear search over three entries: Interrupted is found, Applied is not.
bool unfinished(Status status) { return std::ranges::find(kUnfinished, status) != kUnfinished.end(); }

// The position read from kWords becomes the Status.
Status read_word(const common::json::In& in, std::type_identity<Status>) {
  return static_cast<Status>(common::words::read(in, kWords));
}
std::string write_word(Status status) { return std::string(word(status)); }

}  // namespace store::execution_status
