# Writes OUTPUT, a C++ source that defines the bytes of PLACES and
# COUNTRY_NAMES as places::data::places_text() and country_names_text().
function(embed_array path var out)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # 32 bytes a line keeps the generated file readable by a compiler and a human.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" bytes "${bytes}")
  set(${out} "alignas(8) const char ${var}[${size} + 1] = {\n${bytes}'\\0'};\nconstexpr std::size_t ${var}_size = ${size};\n" PARENT_SCOPE)
endfunction()

embed_array(${PLACES} places places_array)
embed_array(${COUNTRY_NAMES} country_names country_names_array)

file(WRITE ${OUTPUT}.tmp "// Generated at build time from resources/; do not edit.
#include <cstddef>
#include <string_view>

namespace places::data {
namespace {
${places_array}
${country_names_array}
}  // namespace

std::string_view places_text() { return {places, places_size}; }
std::string_view country_names_text() { return {country_names, country_names_size}; }

}  // namespace places::data
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
