// A JPEG decoded by libjpeg at a reduced DCT scale, for thumbnails.
//
// libvips' thumbnail lets libjpeg shrink on load only while at least a factor
// of two is left for its own final reduce. A 12-megapixel photo (4032 pixels
// wide, 7.9 times a 512-pixel thumbnail) misses that by a hair and is decoded
// at half size: four times the pixels of a quarter-size decode, which then all
// pass through the reduce. Here the factor left may be as small as 1.9, which
// puts the common phone sizes (4000 to 4080 pixels, 1.95 to 1.99 left) at a
// quarter; the reduce, the orientation, the colour profile and the save stay
// libvips' own.
#include "scaled_jpeg.hpp"

#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

namespace sidecar_program {
namespace {

using shared_helper::raster::Img;

// Each step below must leave at least this factor to the final reduce.
constexpr double kLeastReduce = 1.9;
// Larger decodes go the libvips way, which streams them instead of holding
// the whole picture.
constexpr size_t kMostPixels = size_t(4096) * 4096;
constexpr size_t kReadChunk = 64 * 1024;

// Any problem libjpeg reports, a warning included, ends the decode here: the
// libvips path then reads the file as it always has, with its own answer for
// damaged data.
struct Failure {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

[[noreturn]] void give_up(j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1); }

void on_message(j_common_ptr info, int level) {
  if (level < 0) give_up(info);
}

void silent(j_common_ptr) {}

// Reads the file through its descriptor in chunks; the end of the data is a
// problem like any other.
struct Reader {
  jpeg_source_mgr pub;
  int fd;
  off_t at;
  std::unique_ptr<JOCTET[]> chunk;
};

void start_source(j_decompress_ptr) {}

boolean fill_source(j_decompress_ptr info) {
  auto* r = reinterpret_cast<Reader*>(info->src);
  ssize_t n;
  do n = ::pread(r->fd, r->chunk.get(), kReadChunk, r->at);
  while (n < 0 && errno == EINTR);
  if (n <= 0) give_up(reinterpret_cast<j_common_ptr>(info));
  r->at += n;
  r->pub.next_input_byte = r->chunk.get();
  r->pub.bytes_in_buffer = static_cast<size_t>(n);
  return TRUE;
}

void skip_source(j_decompress_ptr info, long count) {
  auto* r = reinterpret_cast<Reader*>(info->src);
  if (count <= 0) return;
  size_t skip = static_cast<size_t>(count);
  if (skip <= r->pub.bytes_in_buffer) {
    r->pub.next_input_byte += skip;
    r->pub.bytes_in_buffer -= skip;
    return;
  }
  r->at += static_cast<off_t>(skip - r->pub.bytes_in_buffer);
  r->pub.bytes_in_buffer = 0;
}

void end_source(j_decompress_ptr) {}

uint32_t read_u16(const JOCTET* p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
uint32_t read_u32(const JOCTET* p, bool big) {
  return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
             : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

// The orientation tag of the first EXIF segment's first directory, as
// libvips' loader takes it: 1 when there is none. Nothing when the segment
// does not hold together, so that libvips decides.
std::optional<int> exif_orientation(j_decompress_ptr info) {
  for (jpeg_saved_marker_ptr m = info->marker_list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 1 || m->data_length < 6 || std::memcmp(m->data, "Exif\0\0", 6) != 0) continue;
    const JOCTET* tiff = m->data + 6;
    const size_t size = m->data_length - 6;
    if (size < 8) return std::nullopt;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) return std::nullopt;
    if (read_u16(tiff + 2, big) != 42) return std::nullopt;
    const size_t dir = read_u32(tiff + 4, big);
    if (dir > size || size - dir < 2) return std::nullopt;
    const size_t count = read_u16(tiff + dir, big);
    if ((size - dir - 2) / 12 < count) return std::nullopt;
    for (size_t i = 0; i < count; ++i) {
      const JOCTET* e = tiff + dir + 2 + i * 12;
      if (read_u16(e, big) != 0x0112) continue;
      const uint32_t type = read_u16(e + 2, big);
      if (read_u32(e + 4, big) != 1) return std::nullopt;
      int64_t v;
      switch (type) {
        case 3:  // SHORT
          v = read_u16(e + 8, big);
          break;
        case 8:  // SSHORT
          v = static_cast<int16_t>(read_u16(e + 8, big));
          break;
        case 4:  // LONG
          v = read_u32(e + 8, big);
          break;
        case 9:  // SLONG
          v = static_cast<int32_t>(read_u32(e + 8, big));
          break;
        default:
          return std::nullopt;
      }
      return v >= 1 && v <= 8 ? static_cast<int>(v) : 1;
    }
    return 1;
  }
  return 1;
}

// libjpeg's scale 1/denominator: the smallest decode that leaves at least
// kLeastReduce to shrink a picture of this size into `edge`.
unsigned scale_for(JDIMENSION width, JDIMENSION height, int edge) {
  const double shrink = static_cast<double>(std::max(width, height)) / edge;
  for (unsigned d : {8u, 4u, 2u})
    if (shrink >= kLeastReduce * d) return d;
  return 1;
}

// The decode itself; false when libjpeg reported anything or the file is not
// a kind taken here. Kept apart from every object with a destructor, which
// the jump out of libjpeg would skip.
bool decode(jpeg_decompress_struct& info, Failure& failure, int edge, unsigned char*& pixels, int& orientation,
            JOCTET*& icc, unsigned& icc_size) {
  if (setjmp(failure.jump)) return false;
  jpeg_save_markers(&info, JPEG_APP0 + 1, 0xffff);
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xffff);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // CMYK and YCCK (with Adobe's inverted inks) and rarer spaces stay with
  // libvips.
  const bool grey = info.jpeg_color_space == JCS_GRAYSCALE && info.num_components == 1;
  const bool colour =
      (info.jpeg_color_space == JCS_YCbCr || info.jpeg_color_space == JCS_RGB) && info.num_components == 3;
  if (!grey && !colour) return false;
  auto turn = exif_orientation(&info);
  if (!turn) return false;
  orientation = *turn;
  jpeg_read_icc_profile(&info, &icc, &icc_size);
  info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  info.scale_num = 1;
  info.scale_denom = scale_for(info.image_width, info.image_height, edge);
  jpeg_calc_output_dimensions(&info);
  if (size_t(info.output_width) * info.output_height > kMostPixels) return false;
  jpeg_start_decompress(&info);
  const size_t row = size_t(info.output_width) * info.output_components;
  pixels = static_cast<unsigned char*>(g_try_malloc(row * info.output_height));
  if (!pixels) return false;
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[4];
    for (int k = 0; k < 4; ++k)
      rows[k] = pixels + row * std::min<JDIMENSION>(info.output_scanline + k, info.output_height - 1);
    jpeg_read_scanlines(&info, rows, 4);
  }
  // The tail after the picture is not read, as libvips does not read it.
  return true;
}

bool direct_allowed() {
  // Tests compare this path with libvips' own.
  const char* v = std::getenv("NORVALE_SIDECAR_NO_DIRECT_JPEG");
  return !(v && *v && std::strcmp(v, "0") != 0);
}

}  // namespace

std::optional<Img> scaled_jpeg(const Source& source, int edge) {
  static const bool allowed = direct_allowed();
  if (!allowed || edge <= 0) return std::nullopt;
  unsigned char magic[3];
  if (::pread(source.fd(), magic, 3, 0) != 3 || magic[0] != 0xff || magic[1] != 0xd8 || magic[2] != 0xff)
    return std::nullopt;

  jpeg_decompress_struct info{};
  Failure failure{};
  info.err = jpeg_std_error(&failure.pub);
  failure.pub.error_exit = give_up;
  failure.pub.emit_message = on_message;
  failure.pub.output_message = silent;
  jpeg_create_decompress(&info);
  Reader reader{};
  reader.fd = source.fd();
  reader.chunk = std::make_unique<JOCTET[]>(kReadChunk);
  reader.pub.init_source = start_source;
  reader.pub.fill_input_buffer = fill_source;
  reader.pub.skip_input_data = skip_source;
  reader.pub.resync_to_restart = jpeg_resync_to_restart;
  reader.pub.term_source = end_source;
  info.src = &reader.pub;

  unsigned char* pixels = nullptr;
  int orientation = 1;
  JOCTET* icc = nullptr;
  unsigned icc_size = 0;
  const bool done = decode(info, failure, edge, pixels, orientation, icc, icc_size);
  const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
  const int bands = info.output_components;
  jpeg_destroy_decompress(&info);
  std::unique_ptr<JOCTET, decltype(&std::free)> profile(icc, std::free);
  if (!done) {
    g_free(pixels);
    return std::nullopt;
  }

  const size_t bytes = size_t(width) * height * bands;
  Img image(vips_image_new_from_memory(pixels, bytes, width, height, bands, VIPS_FORMAT_UCHAR));
  if (!image.p) {
    g_free(pixels);
    vips_error_clear();
    return std::nullopt;
  }
  // The pixels go with the image.
  g_signal_connect(image.p, "postclose", G_CALLBACK(+[](VipsImage*, gpointer p) { g_free(p); }), pixels);
  image.p->Type = bands == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB;
  vips_image_set_int(image.p, VIPS_META_ORIENTATION, orientation);
  if (profile) vips_image_set_blob_copy(image.p, VIPS_META_ICC_NAME, profile.get(), icc_size);

  VipsImage* out = nullptr;
  if (vips_thumbnail_image(image.p, &out, edge, "height", edge, "size", VIPS_SIZE_DOWN, nullptr)) {
    vips_error_clear();
    return std::nullopt;
  }
  return Img(out);
}

}  // namespace sidecar_program
