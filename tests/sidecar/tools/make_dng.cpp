// Writes a small uncompressed Bayer DNG for the sidecar tests: the left half
// of the scene red, the right half blue, with the orientation given (EXIF
// numbering) so that tests can tell an upright rendering from a turned one.
// With "preview" it also embeds a 320x200 JPEG of the same scene, as every
// camera does, in a second IFD that points at it: a size no decoding of the
// 256x160 sensor gives, so tests can tell which one a rendering came from.
//
//   norvale-test-make-dng OUT.dng [ORIENTATION] [preview]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tiffio.h>
#include <turbojpeg.h>

namespace {

std::vector<unsigned char> preview_jpeg() {
  const int w = 320, h = 200;
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &rgb[(size_t(y) * w + x) * 3];
      bool left = x < w / 2;
      p[0] = left ? 230 : 20;
      p[1] = 20;
      p[2] = left ? 20 : 230;
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0);
  std::vector<unsigned char> jpeg;
  if (rc == 0) jpeg.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

void put16(std::string& b, size_t at, uint16_t v) {
  b[at] = char(v & 0xff);
  b[at + 1] = char(v >> 8);
}
void put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}
uint32_t get32(const std::string& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// Appends the JPEG and an IFD with the JPEG's offset and length (tags 0x201
// and 0x202), chained after IFD0. libtiff writes little-endian files.
bool add_preview(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto jpeg = preview_jpeg();
  if (b.size() < 8 || b[0] != 'I' || jpeg.empty()) return false;
  uint32_t ifd0 = get32(b, 4);
  uint16_t entries = static_cast<unsigned char>(b[ifd0]) | static_cast<unsigned char>(b[ifd0 + 1]) << 8;
  size_t next_at = ifd0 + 2 + size_t(entries) * 12;
  if (b.size() % 2) b.push_back('\0');
  uint32_t jpeg_at = static_cast<uint32_t>(b.size());
  b.append(reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
  if (b.size() % 2) b.push_back('\0');
  uint32_t ifd1 = static_cast<uint32_t>(b.size());
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } tags[] = {{254, 4, 1}, {259, 3, 6}, {513, 4, jpeg_at}, {514, 4, static_cast<uint32_t>(jpeg.size())}};
  std::string ifd(2 + std::size(tags) * 12 + 4, '\0');
  put16(ifd, 0, std::size(tags));
  for (size_t i = 0; i < std::size(tags); ++i) {
    put16(ifd, 2 + i * 12, tags[i].tag);
    put16(ifd, 4 + i * 12, tags[i].type);
    put32(ifd, 6 + i * 12, 1);
    if (tags[i].type == 3) put16(ifd, 10 + i * 12, static_cast<uint16_t>(tags[i].value));
    else put32(ifd, 10 + i * 12, tags[i].value);
  }
  b += ifd;
  put32(b, next_at, ifd1);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(b.data(), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(out);
}

}  // namespace

#include "support/bayer_dng.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.dng [ORIENTATION]\n", argv[0]);
    return 2;
  }
  const uint16_t orientation = argc > 2 ? static_cast<uint16_t>(std::atoi(argv[2])) : 1;
  const uint32_t width = 256, height = 160;
  TIFF* t = TIFFOpen(argv[1], "w");
  if (!t) return 1;
  test_support::bayer_dng_tags(t, width, height, orientation, "Test Sensor", "Norvale Test Sensor");

  std::vector<uint16_t> row(width);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      bool left = x < width / 2;
      int colour = (y % 2) * 2 + (x % 2);  // 0 R, 1 and 2 G, 3 B
      uint16_t v = 3000;
      if (colour == 0 && left) v = 50000;
      if (colour == 3 && !left) v = 50000;
      row[x] = v;
    }
    if (TIFFWriteScanline(t, row.data(), y, 0) < 0) {
      TIFFClose(t);
      return 1;
    }
  }
  TIFFClose(t);
  if (argc > 3 && std::strcmp(argv[3], "preview") == 0 && !add_preview(argv[1])) return 1;
  return 0;
}
