// The built page, packed into the program at build time.
#pragma once

#include <span>

#include "commands/assets.hpp"

namespace app {

std::span<const commands::EmbeddedAsset> embedded_page();

}  // namespace app
