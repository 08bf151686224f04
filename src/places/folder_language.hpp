// The folder languages that the naming tables follow. They belong to the
// grouping settings record; until that header is in the tree, the same
// enumeration is declared here.
#pragma once

#include <cstdint>

#if __has_include("grouping/config.hpp")
#include "grouping/config.hpp"
#else
namespace grouping::config {
enum class FolderLanguage : uint8_t { En, Cs, De, Fr, Es, It, Pl, Sk };
}  // namespace grouping::config
#endif
