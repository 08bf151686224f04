/*
 * Gives each root kind the word stored in library_roots.kind; the word table lists the kinds in
 * the enum's declaration order.
 */
#include "store/root_kind.hpp"

#include <array>

#include "common/words.hpp"

namespace store::roots {
namespace {

constexpr std::array<std::string_view, 2> kRootKindWords{"ORGANIZED", "UNSORTED"};

}  // namespace

std::string_view to_text(RootKind kind) { return common::words::text(kRootKindWords, kind); }

std::string stored(RootKind kind) { return std::string(to_text(kind)); }

}  // namespace store::roots
