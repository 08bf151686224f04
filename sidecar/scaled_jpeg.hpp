// Thumbnails of plain JPEGs decoded by libjpeg at a reduced scale.
#pragma once

#include <optional>

#include "raster.hpp"
#include "source.hpp"

namespace sidecar_program {

// A baseline or progressive JPEG in YCbCr, RGB or grey, shrunk to fit `edge`
// by libvips' thumbnail with its orientation and colour profile. Nothing when
// the file is another kind (CMYK included), when libjpeg reports any problem
// with it, or when it would decode larger than 4096 x 4096: libvips then reads
// it as before.
std::optional<shared_helper::raster::Img> scaled_jpeg(const Source& source, int edge);

}  // namespace sidecar_program
