// The text helpers that need ICU. The helper programs compile text.cpp on
// its own and link no ICU, so these live apart.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "common/text.hpp"

namespace common {

bool is_blank(std::string_view text) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) return false;
  }
  return true;
}

}  // namespace common
