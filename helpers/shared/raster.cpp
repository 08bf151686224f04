/*
 * Wraps libvips and LibRaw calls as functions that take and return an owned Img, or the error
 * text. raw_image picks either the embedded preview or a full decode, then feeds the result
 * through fit and rotate. jpeg_ready brings any image to what JPEG can hold. On each libvips
 * failure, vips_problem reads and clears the shared error buffer, so a later call does not report
 * an old error.
 */
#include "raster.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <memory>

#include <libraw/libraw.h>

namespace shared_helper::raster {

// The buffer is copied before it is cleared. Trailing newlines and spaces are trimmed, and an
// empty buffer gives a fixed text.
std::string vips_problem() {
  std::string e = vips_error_buffer();
  vips_error_clear();
  while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
  return e.empty() ? std::string("image could not be decoded") : e;
}

// The order matters: flattening removes the alpha band before any colourspace change, and the cast
// to 8 bits comes last. A failed colourspace conversion is not fatal: its error is cleared and the
// image is kept as it is.
common::Result<Img> jpeg_ready(Img in, Background background) {
  if (vips_image_hasalpha(in.p)) {
    VipsImage* out = nullptr;
    VipsArrayDouble* colour = vips_array_double_newv(1, background == Background::White ? 255.0 : 0.0);
    int rc = vips_flatten(in.p, &out, "background", colour, nullptr);
    // The background array is released before rc is checked, so it is freed on both paths.
    vips_area_unref(VIPS_AREA(colour));
    if (rc) return std::unexpected(vips_problem());
    in = Img(out);
  }
  if (in.p->Type != VIPS_INTERPRETATION_sRGB && in.p->Type != VIPS_INTERPRETATION_B_W) {
    VipsImage* out = nullptr;
    if (vips_colourspace(in.p, &out, VIPS_INTERPRETATION_sRGB, nullptr) == 0) in = Img(out);
    else vips_error_clear();
  }
  if (in.p->BandFmt != VIPS_FORMAT_UCHAR) {
    VipsImage* out = nullptr;
    if (vips_cast_uchar(in.p, &out, nullptr)) return std::unexpected(vips_problem());
    in = Img(out);
  }
  return in;
}

common::Result<Img> from_rgb(const uint8_t* data, int width, int height, int bands) {
  // The byte count is widened to size_t before multiplying, so large sizes do not overflow int.
  // The pixels are copied, so the caller's buffer may be freed afterwards.
  VipsImage* im = vips_image_new_from_memory_copy(data, size_t(width) * height * bands, width, height, bands,
                                                  VIPS_FORMAT_UCHAR);
  if (!im) return std::unexpected(vips_problem());
  // One or two bands are tagged as grey, and three or more as sRGB.
  im->Type = bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
  return Img(im);
}

common::Result<Img> fit(Img in, int edge) {
  if (edge <= 0 || std::max(in.p->Xsize, in.p->Ysize) <= edge) return in;
  VipsImage* out = nullptr;
  // The image is fitted into an edge-by-edge box, and VIPS_SIZE_DOWN keeps it from being enlarged.
  // For example, 6000×4000 with an edge of 1024 becomes about 1024×683. Orientation is left to
  // rotate.
  if (vips_thumbnail_image(in.p, &out, edge, "height", edge, "size", VIPS_SIZE_DOWN, "no_rotate", TRUE, nullptr))
    return std::unexpected(vips_problem());
  return Img(out);
}

common::Result<Img> rotate(Img in, int flip) {
  // Any flip value other than 3, 5 or 6 leaves the image unturned.
  VipsAngle angle = flip == 3 ? VIPS_ANGLE_D180 : flip == 5 ? VIPS_ANGLE_D270 : flip == 6 ? VIPS_ANGLE_D90 : VIPS_ANGLE_D0;
  if (angle == VIPS_ANGLE_D0) return in;
  VipsImage* out = nullptr;
  if (vips_rot(in.p, &out, angle, nullptr)) return std::unexpected(vips_problem());
  return Img(out);
}

common::Result<Img> raw_image(const std::string& path, int edge, bool prefer_embedded) {
  auto raw = std::make_unique<LibRaw>();
  int rc = raw->open_file(path.c_str());
  if (rc != LIBRAW_SUCCESS) return std::unexpected(libraw_strerror(rc));
  // The flip value is read right after opening, because both the preview path and the decode path
  // need it.
  int flip = raw->imgdata.sizes.flip;
  if (prefer_embedded && raw->unpack_thumb() == LIBRAW_SUCCESS) {
    auto& th = raw->imgdata.thumbnail;
    int long_edge = std::max<int>(th.twidth, th.theight);
    // The preview is taken when its long side is unknown (0) or at least half of edge. With an
    // edge of 2048, a 1616 px preview is used and a 640 px one is not. With an edge of 0, any
    // preview qualifies.
    if (th.thumb && th.tlength > 0 && (long_edge == 0 || long_edge >= edge / 2)) {
      // The result starts as an error, so a preview that fails to decode falls through to the full
      // decode below.
      common::Result<Img> img = std::unexpected(std::string());
      if (th.tformat == LIBRAW_THUMBNAIL_JPEG) {
        VipsImage* out = nullptr;
        // The preview's own EXIF orientation is ignored: the RAW's flip rules.
        // libvips reads the buffer lazily, when the image is rendered, and
        // the buffer belongs to `raw`: render it into memory of its own
        // before `raw` frees it on return.
        if (vips_thumbnail_buffer(th.thumb, th.tlength, &out, edge, "height", edge, "size", VIPS_SIZE_DOWN,
                                  "no_rotate", TRUE, nullptr) == 0) {
          Img lazy(out);
          VipsImage* owned = vips_image_copy_memory(lazy.p);
          if (owned) img = Img(owned);
          else vips_error_clear();
        } else {
          vips_error_clear();
        }
      } else if (th.tformat == LIBRAW_THUMBNAIL_BITMAP && th.tcolors >= 1 &&
                 size_t(th.twidth) * th.theight * th.tcolors <= th.tlength) {
        img = from_rgb(reinterpret_cast<const uint8_t*>(th.thumb), th.twidth, th.theight, th.tcolors);
        if (img) img = fit(std::move(*img), edge);
      }
      // Only the preview is turned here, by the RAW's flip.
      if (img) return rotate(std::move(*img), flip);
    }
  }
  auto& p = raw->imgdata.params;
  p.use_camera_wb = 1;
  p.output_bps = 8;
  int full_edge = std::max<int>(raw->imgdata.sizes.width, raw->imgdata.sizes.height);
  // Half-size decoding is chosen when half the sensor's long side still covers edge. A 6000 px
  // sensor with an edge of 2048 decodes at half size (3000 ≥ 2048), but with an edge of 4000 it
  // decodes at full size. An edge of 0 never uses half size.
  p.half_size = edge > 0 && full_edge / 2 >= edge ? 1 : 0;
  if ((rc = raw->unpack()) != LIBRAW_SUCCESS) return std::unexpected(libraw_strerror(rc));
  if ((rc = raw->dcraw_process()) != LIBRAW_SUCCESS) return std::unexpected(libraw_strerror(rc));
  int err = 0;
  libraw_processed_image_t* mem = raw->dcraw_make_mem_image(&err);
  if (!mem) return std::unexpected(libraw_strerror(err));
  // The memory image is released through LibRaw on every return below.
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> hold(
      mem, [](libraw_processed_image_t* m) { LibRaw::dcraw_clear_mem(m); });
  if (mem->type != LIBRAW_IMAGE_BITMAP || mem->bits != 8) return std::unexpected(std::string("unexpected RAW output"));
  // The memory image is already turned by the RAW's orientation.
  auto img = from_rgb(mem->data, mem->width, mem->height, mem->colors);
  if (!img) return img;
  return fit(std::move(*img), edge);
}

bool opens_as_raw(const std::string& path) {
  auto raw = std::make_unique<LibRaw>();
  // Only opening is attempted: nothing is unpacked or decoded.
  return raw->open_file(path.c_str()) == LIBRAW_SUCCESS;
}

}  // namespace shared_helper::raster
