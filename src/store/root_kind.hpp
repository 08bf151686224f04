// What a library root is for: the folder a review sorts (UNSORTED) or a
// library already organised (ORGANIZED). The words are what
// library_roots.kind keeps; they live in root_kind.cpp alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace store::roots {

enum class RootKind : uint8_t { Organized, Unsorted };

std::string_view to_text(RootKind kind);

// to_text as an owned string, for statement parameters.
std::string stored(RootKind kind);

}  // namespace store::roots
