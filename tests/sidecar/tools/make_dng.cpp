// Writes a small uncompressed Bayer DNG for the sidecar tests: the left half
// of the scene red, the right half blue, with the orientation given (EXIF
// numbering) so that tests can tell an upright rendering from a turned one.
//
//   norvale-test-make-dng OUT.dng [ORIENTATION]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <tiffio.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUT.dng [ORIENTATION]\n", argv[0]);
    return 2;
  }
  const uint16_t orientation = argc > 2 ? static_cast<uint16_t>(std::atoi(argv[2])) : 1;
  const uint32_t width = 256, height = 160;
  TIFF* t = TIFFOpen(argv[1], "w");
  if (!t) return 1;
  const uint8_t dng_version[4] = {1, 4, 0, 0};
  const uint16_t cfa_dim[2] = {2, 2};
  const uint8_t cfa_pattern[4] = {0, 1, 1, 2};  // RGGB
  // Camera space = linear sRGB, so colours come out as they went in.
  const float xyz_to_camera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f, 0.0415f, 0.0557f, -0.2040f, 1.0570f};
  const float neutral[3] = {1, 1, 1};
  const uint32_t white = 65535;

  TIFFSetField(t, TIFFTAG_SUBFILETYPE, 0);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, 32803);  // colour filter array
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(t, TIFFTAG_MAKE, "Norvale");
  TIFFSetField(t, TIFFTAG_MODEL, "Test Sensor");
  TIFFSetField(t, TIFFTAG_DNGVERSION, dng_version);
  TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, dng_version);
  TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, "Norvale Test Sensor");
  TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, cfa_dim);
  TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, cfa_pattern);
  TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, xyz_to_camera);
  TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
  TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);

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
  return 0;
}
