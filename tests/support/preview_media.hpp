// The pictures made by scripts/fixtures/make-preview-media (see
// fixture_media). Test programs that use it define NORVALE_MAKE_DNG.
#pragma once

#include <filesystem>

#include "support/fixture_media.hpp"

namespace test_support {

inline const std::filesystem::path& preview_media() {
  static const std::filesystem::path dir = fixture_media("make-preview-media", {NORVALE_MAKE_DNG});
  return dir;
}

}  // namespace test_support
