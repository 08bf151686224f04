// The media made by scripts/fixtures/make-sidecar-media, shared by every test
// process that reads real photos and videos (see fixture_media). Test
// programs that use it define NORVALE_MAKE_DNG.
#pragma once

#include <filesystem>

#include "support/fixture_media.hpp"

namespace test_support {

inline const std::filesystem::path& sidecar_media() {
  static const std::filesystem::path dir = fixture_media("make-sidecar-media", {NORVALE_MAKE_DNG});
  return dir;
}

}  // namespace test_support
