// The tags of a small uncompressed RGGB Bayer DNG whose camera space is
// linear sRGB and whose as-shot neutral is 1, 1, 1, for the test tools that
// write RAW fixtures; the caller writes the 16-bit rows.
#pragma once

#include <cstdint>

#include <tiffio.h>

namespace test_support {

inline void bayer_dng_tags(TIFF* t, uint32_t width, uint32_t height, uint16_t orientation, const char* model,
                           const char* unique_model) {
  static const uint8_t dng_version[4] = {1, 4, 0, 0};
  static const uint16_t cfa_dim[2] = {2, 2};
  static const uint8_t cfa_pattern[4] = {0, 1, 1, 2};  // RGGB
  // Camera space = linear sRGB, so colours come out as they went in.
  static const float xyz_to_camera[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                         0.0415f, 0.0557f,  -0.2040f, 1.0570f};
  static const float neutral[3] = {1, 1, 1};
  static const uint32_t white = 65535;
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
  TIFFSetField(t, TIFFTAG_MODEL, model);
  TIFFSetField(t, TIFFTAG_DNGVERSION, dng_version);
  TIFFSetField(t, TIFFTAG_DNGBACKWARDVERSION, dng_version);
  TIFFSetField(t, TIFFTAG_UNIQUECAMERAMODEL, unique_model);
  TIFFSetField(t, TIFFTAG_CFAREPEATPATTERNDIM, cfa_dim);
  TIFFSetField(t, TIFFTAG_CFAPATTERN, 4, cfa_pattern);
  TIFFSetField(t, TIFFTAG_COLORMATRIX1, 9, xyz_to_camera);
  TIFFSetField(t, TIFFTAG_CALIBRATIONILLUMINANT1, 21);  // D65
  TIFFSetField(t, TIFFTAG_ASSHOTNEUTRAL, 3, neutral);
  TIFFSetField(t, TIFFTAG_WHITELEVEL, 1, &white);
}

}  // namespace test_support
