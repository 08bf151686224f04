# Writes OUTPUT, a C++ source defining preparation::embedded_helper::programs::NAME() with
# the bytes of PROGRAM.
file(READ ${PROGRAM} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# 32 bytes a line keeps the generated file readable by a compiler and a human.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}.tmp "// Generated at build time from the helper program ${NAME}; do not edit.
#include \"preparation/embedded_helper.hpp\"

namespace preparation::embedded_helper::programs {
namespace {
alignas(16) const unsigned char bytes[${size}] = {
${bytes}};
}  // namespace

Program ${NAME}() { return {\"${NAME}\", std::span<const unsigned char>(bytes, ${size})}; }

}  // namespace preparation::embedded_helper::programs
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
