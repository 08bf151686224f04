/*
 * Encodes an 8-bit RGB raster as a JPEG or HEIC file that carries a chosen part of the source
 * photo's Exif and an sRGB ICC profile, then decodes the file again before handing it out.
 * SourceMetadata::read loads the source Exif through Exiv2. encode then runs the steps in order.
 * chosen_metadata picks the fields and records each one in a list. Exiv2 serialises them as a
 * little-endian TIFF block. write_file produces the bytes through libjpeg-turbo or libheif.
 * check_read_back re-reads them as a viewer would. The list of written fields is what ties
 * choosing to checking: every entry must come back with the value that was chosen, or encode
 * returns an error instead of the file.
 */
#include "encode.hpp"
#include "common/error.hpp"

#include <jpeglib.h>
#include <lcms2.h>
#include <libheif/heif.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <optional>
#include <span>

namespace raw_helper {

namespace {

// One shared text for every failure of writing or structural read-back, so the caller cannot tell
// those causes apart; only lost metadata gets its own message.
const std::string kValidation = "Encoded output failed dimension, orientation or color-profile validation";

// A kept field: the dictionary and field names that a failure names, and the
// Exiv2 tag name in that dictionary's group.
struct Field {
  // Appears in failure messages, for example "{Exif}.SubsecTime", so it may differ from the Exiv2
  // tag, as SubsecTime does from SubSecTime.
  const char* name;
  const char* tag;
};

// Capture fields, looked up under Exif.Photo and always written there.
const Field kExifFields[] = {
    {"DateTimeOriginal", "DateTimeOriginal"},   {"DateTimeDigitized", "DateTimeDigitized"},
    {"OffsetTime", "OffsetTime"},               {"OffsetTimeOriginal", "OffsetTimeOriginal"},
    {"OffsetTimeDigitized", "OffsetTimeDigitized"}, {"SubsecTime", "SubSecTime"},
    {"SubsecTimeOriginal", "SubSecTimeOriginal"}, {"SubsecTimeDigitized", "SubSecTimeDigitized"},
    {"ExposureTime", "ExposureTime"},           {"FNumber", "FNumber"},
    {"ExposureProgram", "ExposureProgram"},     {"ISOSpeedRatings", "ISOSpeedRatings"},
    {"ShutterSpeedValue", "ShutterSpeedValue"}, {"ApertureValue", "ApertureValue"},
    {"ExposureBiasValue", "ExposureBiasValue"}, {"MeteringMode", "MeteringMode"},
    {"Flash", "Flash"},                         {"FocalLength", "FocalLength"},
    {"FocalLenIn35mmFilm", "FocalLengthIn35mmFilm"}, {"LensMake", "LensMake"},
    {"LensModel", "LensModel"},                 {"LensSpecification", "LensSpecification"},
    {"BodySerialNumber", "BodySerialNumber"},   {"LensSerialNumber", "LensSerialNumber"},
    {"UserComment", "UserComment"},
};

// Fields of the main image directory, looked up and written under Exif.Image.
const Field kTiffFields[] = {
    {"Make", "Make"}, {"Model", "Model"}, {"DateTime", "DateTime"}, {"Artist", "Artist"}, {"Copyright", "Copyright"},
};

// One written field to check after the read-back.
struct Written {
  // The failure message joins this and name with a dot.
  std::string dictionary;
  std::string name;
  std::string key;  // Exiv2 key
};

// Exiv2 throws when it meets an unknown key, so the exception becomes an empty optional and
// callers treat the field as absent.
std::optional<Exiv2::ExifKey> key_of(const std::string& text) {
  try {
    return Exiv2::ExifKey(text);
  } catch (const std::exception&) {
    return std::nullopt;  // a tag this Exiv2 does not know
  }
}

// The pointer refers into `exif` and stays valid only while that container is not changed.
const Exiv2::Exifdatum* find(const Exiv2::ExifData& exif, const std::string& text) {
  const auto key = key_of(text);
  if (!key) return nullptr;
  auto it = exif.findKey(*key);
  return it == exif.end() ? nullptr : &*it;
}

bool is_numeric(Exiv2::TypeId t) {
  switch (t) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
      return true;
    default:
      return false;
  }
}

// Numbers agree within a millionth (rationals may be stored reduced), lists
// element by element, anything else by its text.
bool metadata_equal(const Exiv2::Value& expected, const Exiv2::Value& actual) {
  // Both sides must be numeric to be compared as numbers; a number against text falls through to
  // the string comparison.
  if (is_numeric(expected.typeId()) && is_numeric(actual.typeId())) {
    // A list whose element count differs is unequal even if the common elements match.
    if (expected.count() != actual.count()) return false;
    for (long i = 0; i < expected.count(); ++i) {
      const bool rationals = (expected.typeId() == Exiv2::unsignedRational || expected.typeId() == Exiv2::signedRational) &&
                             expected.typeId() == actual.typeId();
      // Rationals of the same type pass at once when exactly equal; otherwise, as with 2/500
      // against 1/250, they are compared as floats below.
      if (rationals && expected.toRational(i) == actual.toRational(i)) continue;
      const double e = expected.toFloat(i), a = actual.toFloat(i);
      if (!std::isfinite(e) || !std::isfinite(a)) return false;
      // Relative tolerance of a millionth, with an absolute floor of 1e-7 for values near zero:
      // for 1/250 = 0.004, the relative part is 4e-9, so the floor of 1e-7 applies.
      if (std::abs(e - a) > std::max(std::abs(e) * 0.000001, 0.0000001)) return false;
    }
    return true;
  }
  return expected.toString() == actual.toString();
}

// The sRGB profile, with a fixed creation date so that the same request
// gives the same bytes.
const std::string& srgb_profile() {
  // Built once per process; an empty string here means lcms could not build or save the profile,
  // and encode reports "Encoder unavailable".
  static const std::string profile = [] {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    std::string out;
    // The first call only asks for the size. Requiring more than 36 bytes keeps the 12-byte write
    // at offset 24, the header's creation-date field under the ICC standard, inside the buffer.
    if (p && cmsSaveProfileToMem(p, nullptr, &n) && n > 36) {
      out.resize(n);
      cmsSaveProfileToMem(p, out.data(), &n);
      const unsigned char date[12] = {0x07, 0xd0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // 2000-01-01 00:00:00
      std::memcpy(out.data() + 24, date, sizeof date);
    }
    if (p) cmsCloseProfile(p);
    return out;
  }();
  return profile;
}

// A profile passes only if lcms can parse it, its colour space is RGB and its ASCII description
// contains "sRGB"; an empty or missing profile fails.
bool names_srgb(const std::string& icc) {
  if (icc.empty()) return false;
  cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  if (!p) return false;
  char name[256] = {0};
  const cmsUInt32Number n = cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", name, sizeof name);
  const bool rgb = cmsGetColorSpace(p) == cmsSigRgbData;
  cmsCloseProfile(p);
  return rgb && n > 0 && std::strstr(name, "sRGB") != nullptr;
}

// --- JPEG through libjpeg-turbo; its errors jump back here. ---

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg requires error_exit never to return, so it jumps back to the setjmp of the write or read
// in progress.
[[noreturn]] void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
// Warnings and traces are dropped so the library prints nothing.
void jpeg_quiet(j_common_ptr) {}

bool write_jpeg(const uint8_t* rgb, int width, int height, int quality, const std::string& app1,
                const std::string& icc, unsigned char** buffer, unsigned long* size) {
  jpeg_compress_struct c;
  JpegError err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  // Any libjpeg error raised after this point lands here: the object is destroyed and the write
  // reports failure.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buffer, size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  // No JFIF APP0 is written, so the Exif APP1 is the first segment after SOI, where Exif readers
  // look for it.
  c.write_JFIF_header = FALSE;  // the Exif segment comes first instead
  c.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&c, TRUE);
  // Markers must be written after jpeg_start_compress and before the first scanline. The ICC call
  // splits the profile into as many APP2 chunks as it needs.
  jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), static_cast<unsigned>(app1.size()));
  jpeg_write_icc_profile(&c, reinterpret_cast<const JOCTET*>(icc.data()), static_cast<unsigned>(icc.size()));
  while (c.next_scanline < c.image_height) {
    // Rows are packed with no padding, width times 3 bytes apart; libjpeg takes a non-const row
    // pointer but only reads it.
    JSAMPROW row = const_cast<JSAMPROW>(rgb + static_cast<size_t>(c.next_scanline) * width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

struct ReadBack {
  int width = 0;
  int height = 0;
  std::string icc;
  std::string tiff;  // the Exif block from its TIFF header on
};

// Decodes the whole image, reusing one row buffer, only to prove that it decodes; the pixels are
// discarded and only the size, profile and Exif are kept.
bool read_jpeg(const std::string& file, ReadBack& out, std::vector<uint8_t>& row) {
  jpeg_decompress_struct d;
  JpegError err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = jpeg_quiet;
  JOCTET* icc = nullptr;
  unsigned int icc_size = 0;
  // `icc` is freed here as well, in case a jump comes while it still holds a profile.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    std::free(icc);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  // Markers must be saved before jpeg_read_header; APP2 must be kept for jpeg_read_icc_profile to
  // find the profile chunks.
  jpeg_save_markers(&d, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&d, TRUE);
  for (jpeg_saved_marker_ptr m = d.marker_list; m; m = m->next) {
    // The 6-byte Exif identifier is stripped so that `tiff` starts at the TIFF header. If several
    // Exif segments exist, the last one wins.
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      out.tiff.assign(reinterpret_cast<const char*>(m->data) + 6, m->data_length - 6);
    }
  }
  if (jpeg_read_icc_profile(&d, &icc, &icc_size)) out.icc.assign(reinterpret_cast<const char*>(icc), icc_size);
  std::free(icc);
  // Reset so that a later error jump does not free the profile a second time.
  icc = nullptr;
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  row.resize(static_cast<size_t>(d.output_width) * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&d, &r, 1);
  }
  out.width = static_cast<int>(d.output_width);
  out.height = static_cast<int>(d.output_height);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// --- HEIC through libheif. ---

struct HeifContext {
  heif_context* ctx = heif_context_alloc();
  ~HeifContext() { heif_context_free(ctx); }
};

// The libheif writer callback; `userdata` is the std::string that receives the file.
heif_error append(heif_context*, const void* data, size_t size, void* userdata) {
  static_cast<std::string*>(userdata)->append(static_cast<const char*>(data), size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

[[nodiscard]] common::Result<std::string> write_heic(const uint8_t* rgb, int width, int height, int quality,
                                                     const std::string& tiff, const std::string& icc) {
  HeifContext ctx;
  heif_encoder* encoder = nullptr;
  if (heif_context_get_encoder_for_format(ctx.ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok || !encoder) {
    return std::unexpected("Encoder unavailable");
  }
  heif_encoder_set_logging_level(encoder, 0);
  heif_encoder_set_lossy_quality(encoder, quality);
  heif_image* image = nullptr;
  // Stays at the validation failure unless every step below succeeds.
  common::Result<std::string> result = std::unexpected(kValidation);
  if (heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
      heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code == heif_error_Ok) {
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    // The plane's stride may be longer than width times 3, so rows are copied one by one.
    for (int y = 0; y < height; ++y) std::memcpy(plane + static_cast<size_t>(y) * stride, rgb + static_cast<size_t>(y) * width * 3, static_cast<size_t>(width) * 3);
    heif_image_set_raw_color_profile(image, "prof", icc.data(), icc.size());
    heif_image_handle* handle = nullptr;
    std::string out;
    heif_writer writer{1, append};
    // The Exif block is attached to the handle that encoding returns, so it can only follow the
    // encode; the write then collects the bytes through append.
    if (heif_context_encode_image(ctx.ctx, image, encoder, nullptr, &handle).code == heif_error_Ok &&
        heif_context_add_exif_metadata(ctx.ctx, handle, tiff.data(), static_cast<int>(tiff.size())).code == heif_error_Ok &&
        heif_context_write(ctx.ctx, &writer, &out).code == heif_error_Ok) {
      result = std::move(out);
    }
    if (handle) heif_image_handle_release(handle);
  }
  if (image) heif_image_release(image);
  heif_encoder_release(encoder);
  return result;
}

bool read_heic(const std::string& file, ReadBack& out) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  // At least 12 bytes are needed for the file-type box's main brand. Only the "heic" brand is
  // accepted.
  if (file.size() < 12 || heif_main_brand(bytes, static_cast<int>(file.size())) != heif_heic) return false;
  HeifContext ctx;
  // Without a copy, libheif reads straight from `file`, which outlives `ctx` within this function.
  if (heif_context_read_from_memory_without_copy(ctx.ctx, file.data(), file.size(), nullptr).code != heif_error_Ok) {
    return false;
  }
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.ctx, &handle).code != heif_error_Ok) return false;
  // Only a failed decode clears `ok`. A missing profile or Exif block still returns true, and
  // check_read_back rejects it through the empty fields.
  bool ok = true;
  out.width = heif_image_handle_get_width(handle);
  out.height = heif_image_handle_get_height(handle);
  if (heif_image_handle_get_color_profile_type(handle) == heif_color_profile_type_prof) {
    out.icc.resize(heif_image_handle_get_raw_color_profile_size(handle));
    if (heif_image_handle_get_raw_color_profile(handle, out.icc.data()).code != heif_error_Ok) out.icc.clear();
  }
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
    std::string block(heif_image_handle_get_metadata_size(handle, id), '\0');
    if (block.size() > 4 && heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok) {
      // The block starts with the offset of the TIFF header after it.
      const uint32_t offset = (uint32_t{static_cast<uint8_t>(block[0])} << 24) | (uint32_t{static_cast<uint8_t>(block[1])} << 16) |
                              (uint32_t{static_cast<uint8_t>(block[2])} << 8) | uint32_t{static_cast<uint8_t>(block[3])};
      // The 4-byte big-endian prefix gives the distance to the TIFF header. For example, an offset
      // of 0 makes `tiff` start at byte 4. The bound check leaves `tiff` empty when the offset
      // points past the block.
      if (4 + static_cast<size_t>(offset) < block.size()) out.tiff = block.substr(4 + offset);
    }
  }
  heif_image* decoded = nullptr;
  // The primary image is decoded only to prove that it decodes, then released.
  if (heif_decode_image(handle, &decoded, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code != heif_error_Ok) {
    ok = false;
  }
  if (decoded) heif_image_release(decoded);
  heif_image_handle_release(handle);
  return ok;
}

}  // namespace

struct SourceMetadata::Impl {
  Exiv2::ExifData exif;
};

SourceMetadata::SourceMetadata() : impl_(std::make_unique<Impl>()) {}
SourceMetadata::~SourceMetadata() = default;
SourceMetadata::SourceMetadata(SourceMetadata&&) noexcept = default;
SourceMetadata& SourceMetadata::operator=(SourceMetadata&&) noexcept = default;

common::Result<SourceMetadata> SourceMetadata::read(const std::string& path) {
  // Mutes Exiv2's log for the whole process, not only for this read.
  Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
  SourceMetadata m;
  try {
    auto image = Exiv2::ImageFactory::open(path);
    // Every Exiv2 failure, thrown or returned as a null image, becomes the same unreadable-RAW
    // error.
    if (image.get() == nullptr) return std::unexpected("Unsupported or unreadable RAW");
    image->readMetadata();
    m.impl_->exif = image->exifData();
  } catch (const std::exception&) {
    return std::unexpected("Unsupported or unreadable RAW");
  }
  return m;
}

// Reports only whether an HEVC encoder is present in libheif, not whether one will succeed.
bool can_write_heic() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

namespace {

// The metadata to write and the list of what must come back.
struct Chosen {
  Exiv2::ExifData exif;
  std::vector<Written> written;
};

// A missing source field is skipped, not an error; only the fields actually added are listed for
// the read-back.
common::Result<Chosen> chosen_metadata(const Exiv2::ExifData& source, int width, int height) {
  Chosen chosen;
  Exiv2::ExifData& exif = chosen.exif;
  std::vector<Written>& written = chosen.written;
  try {
    auto copy = [&](const char* dictionary, const Field& f, bool photo_group) {
      const std::string target = std::string(photo_group ? "Exif.Photo." : "Exif.Image.") + f.tag;
      const Exiv2::Exifdatum* d = find(source, target);
      // Writers that follow TIFF/EP keep capture fields in the first IFD.
      if (!d && photo_group) d = find(source, std::string("Exif.Image.") + f.tag);
      if (!d) return;
      exif.add(Exiv2::ExifKey(target), &d->value());
      written.push_back({dictionary, f.name, target});
    };
    for (const Field& f : kExifFields) copy("{Exif}", f, true);
    for (const Field& f : kTiffFields) copy("{TIFF}", f, false);
    for (const Exiv2::Exifdatum& d : source) {
      if (d.groupName() != "GPSInfo") continue;
      // Every GPS tag is copied as it stands, under its own key.
      exif.add(d);
      written.push_back({"{GPS}", d.tagName(), d.key()});
    }
    // These four are set after the copies, so they hold whatever the source carried. Orientation
    // is 1 because the pixels are written upright; ColorSpace is 1, which Exif defines as sRGB.
    exif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(width);
    exif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(height);
    exif["Exif.Photo.ColorSpace"] = static_cast<uint16_t>(1);
    exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
    written.push_back({"{Exif}", "PixelXDimension", "Exif.Photo.PixelXDimension"});
    written.push_back({"{Exif}", "PixelYDimension", "Exif.Photo.PixelYDimension"});
    written.push_back({"{Exif}", "ColorSpace", "Exif.Photo.ColorSpace"});
    written.push_back({"{TIFF}", "Orientation", "Exif.Image.Orientation"});
  } catch (const std::exception& e) {
    // Exiv2's exception text becomes the error as it stands.
    return std::unexpected(e.what());
  }
  return chosen;
}

// The file's bytes in the asked format, carrying the Exif block (from its
// TIFF header on) and the colour profile.
common::Result<std::string> write_file(std::span<const uint8_t> rgb, int width, int height, Format format, int quality,
                                       const std::string& tiff, const std::string& icc) {
  if (format != Format::Jpeg) return write_heic(rgb.data(), width, height, quality, tiff, icc);
  const std::string app1 = std::string("Exif\0\0", 6) + tiff;
  // A JPEG segment's 16-bit length counts its own two bytes, so the Exif payload, identifier
  // included, can be at most 65533 bytes.
  if (app1.size() > 65533) return std::unexpected(kValidation);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = write_jpeg(rgb.data(), width, height, quality, app1, icc, &buffer, &size);
  std::string file;
  // jpeg_mem_dest allocates the buffer with malloc, and it may exist even after a failed write, so
  // it is copied only when present and then always freed.
  if (buffer) file.assign(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  if (!ok) return std::unexpected(kValidation);
  return file;
}

// Reads the file back as a viewer would: its format, size, sRGB profile and
// upright orientation, and every field written with its value.
common::Result<void> check_read_back(const std::string& file, Format format, int width, int height,
                                     const Chosen& chosen) {
  ReadBack back;
  std::vector<uint8_t> row;
  // A JPEG begins with the SOI marker; a file asked for as HEIC must not carry it, and a JPEG
  // must.
  const bool jpeg_type = file.size() > 3 && static_cast<uint8_t>(file[0]) == 0xFF && static_cast<uint8_t>(file[1]) == 0xD8;
  const bool readable = format == Format::Jpeg ? jpeg_type && read_jpeg(file, back, row) : !jpeg_type && read_heic(file, back);
  // The size must match exactly, the embedded profile must name sRGB and an Exif block must be
  // present.
  if (!readable || back.width != width || back.height != height || !names_srgb(back.icc) || back.tiff.empty()) {
    return std::unexpected(kValidation);
  }
  Exiv2::ExifData read;
  try {
    Exiv2::ExifParser::decode(read, reinterpret_cast<const Exiv2::byte*>(back.tiff.data()), static_cast<uint32_t>(back.tiff.size()));
  } catch (const std::exception&) {
    return std::unexpected(kValidation);
  }
  // Orientation is checked on its own as a single number equal to 1, whatever the written list
  // holds.
  const Exiv2::Exifdatum* orientation = find(read, "Exif.Image.Orientation");
  if (!orientation || !is_numeric(orientation->typeId()) || orientation->count() != 1 || orientation->toLong() != 1) {
    return std::unexpected(kValidation);
  }
  for (const Written& w : chosen.written) {
    // Values are compared against the chosen metadata rather than the source, so the four fields
    // set above are checked too.
    const Exiv2::Exifdatum* expected = find(chosen.exif, w.key);
    const Exiv2::Exifdatum* actual = find(read, w.key);
    if (!expected || !actual || !metadata_equal(expected->value(), actual->value())) {
      return std::unexpected("Metadata did not survive encoding: " + w.dictionary + "." + w.name);
    }
  }
  return {};
}

}  // namespace

common::Result<std::string> encode(std::span<const uint8_t> rgb, int width, int height, const SourceMetadata& metadata,
                                   Format format, int quality) {
  auto chosen = chosen_metadata(metadata.impl().exif, width, height);
  NORVALE_TRY(chosen);
  Exiv2::Blob blob;
  try {
    // With no existing data (nullptr, 0), Exiv2 builds a fresh TIFF structure from the chosen
    // fields alone.
    Exiv2::ExifParser::encode(blob, nullptr, 0, Exiv2::littleEndian, chosen->exif);
  } catch (const std::exception& e) {
    return std::unexpected(e.what());
  }
  const std::string tiff(blob.begin(), blob.end());
  const std::string& icc = srgb_profile();
  if (icc.empty()) return std::unexpected("Encoder unavailable");

  auto file = write_file(rgb, width, height, format, quality, tiff, icc);
  NORVALE_TRY(file);
  // The file is returned only after the read-back passes; otherwise the caller gets that check's
  // error.
  NORVALE_TRY(check_read_back(*file, format, width, height, *chosen));
  return file;
}

}  // namespace raw_helper
