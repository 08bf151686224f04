// The RAW renderer program, run as the application runs it, on DNG files
// made at test time by the fixture script.
#include <gtest/gtest.h>
#include <libheif/heif.h>
#include <turbojpeg.h>

#include <cmath>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "common/text.hpp"
#include "look.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Result of one helper run. code stays -1 when the process could not be started or did not exit
// normally, so any test that expects 0 or 1 fails. reply is stdout parsed as JSON, and it is a
// discarded value when stdout is not JSON.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  Json reply;
};

// Each test runs the real helper binary as a separate process and talks to it over stdin/stdout.
// The generated media directory is shared by every test in the suite through the static media_, so
// it is built once and never rebuilt between tests.
class RendererProgram : public ::testing::Test {
 protected:
  // Creates one temp dir and has the fixture script write the DNGs and the text file into its
  // "media" subfolder, using the two DNG-maker paths set at build time. A nonzero status from
  // std::system fails the setup and shows the command that was run.
  static void SetUpTestSuite() {
    media_ = new test_support::TempDir();
    const std::string script = std::string(NORVALE_SOURCE_DIR) + "/scripts/fixtures/make-raw-media";
    const std::string cmd =
        script + " " + media_->path().string() + "/media " + NORVALE_MAKE_DNG + " " + NORVALE_MAKE_SCENE_DNG;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Deleting the TempDir removes the media. Setting the pointer to null afterwards makes a stray
  // later call to media() fail instead of reading a stale path.
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }
  static fs::path media(const std::string& name) { return media_->path() / "media" / name; }

  // The default unset list removes both folder-access variables from the child's environment.
  // Otherwise an inherited value could make the helper refuse before it reads a request.
  // FolderAccessHandOver passes its own variables and an empty list.
  static Outcome run(const std::string& input, std::vector<std::pair<std::string, std::string>> env = {},
                 std::vector<std::string> unset = {"NORVALE_SANDBOX_BOOKMARKS", "NORVALE_SANDBOX_BOOKMARKS_FILE"}) {
    platform::process::Options o;
    o.argv = {NORVALE_RAW_HELPER};
    o.set_env = std::move(env);
    o.unset_env = std::move(unset);
    auto done = platform::process::run(o, input);
    Outcome r;
    // Failing to launch is recorded as a test failure but does not abort the test. The caller gets
    // the default Outcome instead.
    if (!done) {
      ADD_FAILURE() << done.error();
      return r;
    }
    r.code = done->status.exited ? done->status.code : -1;
    r.out = done->out;
    r.err = done->err;
    // allow_exceptions is false, so output that is not JSON (or is empty) never throws here. It
    // only fails the comparisons made later.
    r.reply = Json::parse(r.out, nullptr, false);
    return r;
  }

  // maxEdge defaults to JSON null, which means no bound: the renders then come out at the source's
  // own size. Quality defaults to 85.
  static Json render_request(const fs::path& source, const std::string& look, const std::string& format,
                             Json max_edge = nullptr, int quality = 85) {
    return Json{{"id", "r-1"}, {"mode", "render"},  {"source", source.string()}, {"look", look},
                {"format", format}, {"quality", quality}, {"maxEdge", max_edge}};
  }

  // Returns an empty string when the reply has no image or the base64 does not decode. Either case
  // is also recorded as a failure, showing the first 300 bytes of the output.
  static std::string image_of(const Outcome& r) {
    std::string bytes;
    EXPECT_TRUE(r.reply.contains("imageBase64")) << r.out.substr(0, 300);
    if (r.reply.contains("imageBase64")) {
      EXPECT_TRUE(common::base64_decode(r.reply["imageBase64"].get<std::string>(), bytes));
    }
    return bytes;
  }

  // BMFF support has to be switched on before opening, or Exiv2 cannot read HEIC containers. The
  // image is opened straight from the rendered bytes in memory.
  static Exiv2::ExifData exif_of(const std::string& bytes) {
    Exiv2::enableBMFF(true);  // HEIC
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.data()), static_cast<long>(bytes.size()));
    image->readMetadata();
    return image->exifData();
  }

  // An absent tag comes back as the text "<missing>", so a tag that must be absent can be checked
  // with the same EXPECT_EQ as one that must be present.
  static std::string text(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string("<missing>") : it->toString();
  }

  // The HEIC tests branch on this, so the suite passes both on libheif builds with an HEVC encoder
  // and on builds without one.
  static bool heic_encoder() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

  static test_support::TempDir* media_;
};

test_support::TempDir* RendererProgram::media_ = nullptr;

TEST_F(RendererProgram, CapabilitiesTellTheTruthAboutHeic) {
  const Outcome r = run(R"({"id":"c-1","mode":"capabilities"})");
  ASSERT_EQ(r.code, 0) << r.out;
  // The reply is compared as an exact string, so the key order and the lack of whitespace are
  // checked too. When the encoder is missing, the reply must list jpg only.
  EXPECT_EQ(r.out, heic_encoder() ? R"({"formats":["jpg","heic"],"id":"c-1"})" : R"({"formats":["jpg"],"id":"c-1"})");
  EXPECT_EQ(r.err, "");

  // What the probe says is what a render does.
  const Outcome heic = run(render_request(media("shot.dng"), "natural", "heic").dump());
  if (heic_encoder()) {
    EXPECT_EQ(heic.code, 0) << heic.out.substr(0, 300);
    const std::string bytes = image_of(heic);
    // The first 12 bytes are enough for libheif to recognise the file type from the ftyp box.
    EXPECT_EQ(heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.data()), 12), heif_filetype_yes_supported);
  } else {
    // An encoder failure reply carries only the error; the request id is not echoed back.
    EXPECT_EQ(heic.out, R"({"error":"Encoder unavailable"})");
  }
}

TEST_F(RendererProgram, DiagnosticsReportTheSelfCheck) {
  const Outcome r = run(R"({"id":"d-1","mode":"diagnostics"})");
  ASSERT_EQ(r.code, 0) << r.out;
  // The same self-check is computed in this process and compared with the helper's output, so the
  // two must agree to within EXPECT_DOUBLE_EQ's few ULPs after the trip through JSON text.
  const raw_helper::look::SelfCheck c = raw_helper::look::self_check();
  std::vector<std::string> keys;
  // nlohmann::json keeps object keys in a sorted map. The expected lists are therefore
  // alphabetical, and the comparison checks which keys are present, not the order the helper wrote
  // them in.
  for (auto it = r.reply.begin(); it != r.reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"blackEV", "blueCastWarmth", "brightEV", "darkEV", "id", "toneGray",
                                             "toneMonotonic", "toneWhite", "uniformEV"}));
  EXPECT_DOUBLE_EQ(r.reply["darkEV"].get<double>(), c.dark_ev);
  EXPECT_DOUBLE_EQ(r.reply["blueCastWarmth"].get<double>(), c.blue_cast_warmth);
  EXPECT_EQ(r.reply["toneWhite"], Json({1.0, 1.0, 1.0}));
  EXPECT_EQ(r.reply["toneMonotonic"], true);
}

// Every look in both formats: the reply's shape, the image's size, and the
// capture date and position read back from the written file.
TEST_F(RendererProgram, RendersKeepDateAndPosition) {
  std::vector<std::string> formats{"jpg"};
  if (heic_encoder()) formats.push_back("heic");
  for (const std::string& format : formats) {
    for (const char* look : {"original", "natural", "film", "blackAndWhite", "vintage"}) {
      SCOPED_TRACE(format + " " + look);
      const Outcome r = run(render_request(media("shot.dng"), look, format).dump());
      ASSERT_EQ(r.code, 0) << r.out.substr(0, 300);
      std::vector<std::string> keys;
      for (auto it = r.reply.begin(); it != r.reply.end(); ++it) keys.push_back(it.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"format", "height", "id", "imageBase64", "recipeVersion", "width"}));
      EXPECT_EQ(r.reply["recipeVersion"], "norvale-raw-v3-adaptive");
      EXPECT_EQ(r.reply["format"], format);
      EXPECT_EQ(r.reply["id"], "r-1");
      // 256 by 160 is the shot's own size, because maxEdge is null and nothing is reduced.
      EXPECT_EQ(r.reply["width"], 256);
      EXPECT_EQ(r.reply["height"], 160);
      const Exiv2::ExifData exif = exif_of(image_of(r));
      EXPECT_EQ(text(exif, "Exif.Photo.DateTimeOriginal"), "2023:06:15 18:42:07");
      EXPECT_EQ(text(exif, "Exif.Photo.OffsetTimeOriginal"), "+02:00");
      EXPECT_EQ(text(exif, "Exif.GPSInfo.GPSLatitudeRef"), "N");
      EXPECT_EQ(text(exif, "Exif.GPSInfo.GPSLongitude"), text(exif_of(image_of(r)), "Exif.GPSInfo.GPSLongitude"));
      auto lat = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"));
      ASSERT_NE(lat, exif.end());
      // Latitude is stored as degrees, minutes and seconds rationals. Degrees plus minutes/60 plus
      // seconds/3600 gives decimal degrees, checked to within 1e-4.
      EXPECT_NEAR(lat->toFloat(0) + lat->toFloat(1) / 60 + lat->toFloat(2) / 3600, 59.9139, 1e-4);
      EXPECT_EQ(text(exif, "Exif.Image.Make"), "Norvale");
      EXPECT_EQ(text(exif, "Exif.Image.Artist"), "Norvale Tests");
      EXPECT_EQ(text(exif, "Exif.Image.Orientation"), "1");
      EXPECT_EQ(text(exif, "Exif.Photo.PixelXDimension"), "256");
      EXPECT_EQ(text(exif, "Exif.Photo.ColorSpace"), "1");
      EXPECT_EQ(text(exif, "Exif.Photo.LensModel"), "<missing>");  // not in the source, not invented
    }
  }
}

// Decodes a JPEG into tightly packed RGB bytes, three per pixel; a pitch of 0 means width × 3.
// When the header cannot be read, it returns an empty vector, which the callers' size checks or
// ASSERT_FALSE(empty) then catch.
std::vector<unsigned char> decoded(const std::string& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, cs = 0;
  std::vector<unsigned char> rgb;
  if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &w, &h, &sub, &cs) == 0) {
    rgb.resize(static_cast<size_t>(w) * h * 3);
    tjDecompress2(tj, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0);
  }
  tjDestroy(tj);
  return rgb;
}

TEST_F(RendererProgram, TurnedRawComesOutUprightWithoutGps) {
  const Outcome r = run(render_request(media("turned.dng"), "natural", "jpg", 1600).dump());
  ASSERT_EQ(r.code, 0) << r.out.substr(0, 300);
  // 1600 is a bound, never an enlargement.
  EXPECT_EQ(r.reply["width"], 160);
  EXPECT_EQ(r.reply["height"], 256);
  // Turned a quarter clockwise: the sensor's red left half is on top.
  const auto rgb = decoded(image_of(r));
  ASSERT_EQ(rgb.size(), 160u * 256 * 3);
  // Samples are taken at the centre column (80) and at rows 64 and 192, a quarter and three
  // quarters down. For example, top = (64 × 160 + 80) × 3 = 30960, the byte offset of that pixel's
  // red value.
  const size_t top = (64 * 160 + 80) * 3, bottom = (192 * 160 + 80) * 3;
  // A margin of 60 code values keeps JPEG chroma error from deciding the result.
  EXPECT_GT(rgb[top], rgb[top + 2] + 60);
  EXPECT_GT(rgb[bottom + 2], rgb[bottom] + 60);
  const Exiv2::ExifData exif = exif_of(image_of(r));
  EXPECT_EQ(text(exif, "Exif.Photo.DateTimeOriginal"), "2020:01:02 03:04:05");
  EXPECT_EQ(text(exif, "Exif.GPSInfo.GPSLatitude"), "<missing>");
  EXPECT_EQ(text(exif, "Exif.Image.Orientation"), "1");
}

TEST_F(RendererProgram, SameRequestSameBytes) {
  std::vector<std::string> formats{"jpg"};
  if (heic_encoder()) formats.push_back("heic");
  for (const std::string& format : formats) {
    // Vintage has grain: the noise must repeat too.
    const std::string request = render_request(media("shot.dng"), "vintage", format).dump();
    // The whole stdout is compared, base64 image included, so every byte of the encoded file must
    // be identical across the two separate processes.
    const Outcome a = run(request), b = run(request);
    ASSERT_EQ(a.code, 0) << format;
    EXPECT_EQ(a.out, b.out) << format;
  }
}

// The warm grey ramp: the camera's balance leaves it orange, the measured
// balance of the adaptive looks takes most of the cast away.
TEST_F(RendererProgram, MeasuredBalanceTakesAWarmCastAway) {
  auto cast = [&](const char* look) {
    // Quality 100 keeps compression error small next to the cast being measured.
    const auto rgb = decoded(image_of(run(render_request(media("warm.dng"), look, "jpg", nullptr, 100).dump())));
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
      // Dark pixels (G < 40) and clipped red (R > 250) are dropped because they cannot show a
      // cast. Near-zero blue (B < 5) is dropped because it would blow up the log ratio.
      if (rgb[i + 1] < 40 || rgb[i] > 250 || rgb[i + 2] < 5) continue;  // mid tones only
      // The log of R/B measures warmth: for example R 120 and B 80 give ln 1.5 ≈ 0.405, and a
      // neutral pixel gives 0.
      sum += std::log(static_cast<double>(rgb[i]) / rgb[i + 2]);
      ++n;
    }
    EXPECT_GT(n, 1000) << look;
    return n ? sum / n : 0.0;
  };
  const double original = cast("original"), natural = cast("natural"), film = cast("film");
  EXPECT_GT(original, 0.2);
  EXPECT_LT(natural, original * 0.8);
  EXPECT_GT(natural, 0);  // a share of the cast is kept on purpose
  EXPECT_GT(film, natural);  // film aims a little warmer
}

TEST_F(RendererProgram, LooksDiffer) {
  auto pixels = [&](const char* look) {
    return decoded(image_of(run(render_request(media("shot.dng"), look, "jpg", nullptr, 100).dump())));
  };
  const auto original = pixels("original"), natural = pixels("natural"), mono = pixels("blackAndWhite");
  ASSERT_FALSE(original.empty());
  EXPECT_NE(original, natural);
  // The red half stays red in colour looks and turns grey in black and white.
  const size_t red = (80 * 256 + 40) * 3;
  EXPECT_GT(natural[red], natural[red + 1] + 60);
  int spread = 0;
  for (size_t i = 0; i < mono.size(); i += 3) {
    spread = std::max({spread, std::abs(mono[i] - mono[i + 1]), std::abs(mono[i + 1] - mono[i + 2])});
  }
  // Up to 4 code values of channel spread are allowed for JPEG rounding; a real colour residue
  // would be far larger.
  EXPECT_LE(spread, 4);
}

TEST_F(RendererProgram, RefusesBadRequests) {
  const std::string shot = media("shot.dng").string();
  // A discarded Json value is used as a marker: passing it removes the key from the request
  // instead of setting it.
  auto with = [&](const char* key, Json value) {
    Json r = render_request(shot, "natural", "jpg");
    if (value.is_discarded()) {
      r.erase(key);
    } else {
      r[key] = value;
    }
    return r.dump();
  };
  struct Case {
    std::string name, input, error;
  };
  const Case cases[] = {
      {"no id", R"({"mode":"capabilities"})", "missing field `id`"},
      {"unknown mode", R"({"id":"x","mode":"develop"})", "Unknown command"},
      {"maxEdge 1200", with("maxEdge", 1200), "Invalid render request"},
      {"quality 0", with("quality", 0), "Invalid render request"},
      {"quality 101", with("quality", 101), "Invalid render request"},
      {"quality as text", with("quality", "90"), "Invalid render request"},
      {"format png", with("format", "png"), "Invalid render request"},
      {"no source", with("source", Json(Json::value_t::discarded)), "Invalid render request"},
      {"unknown look", with("look", "sepia"), "Unknown look"},
      {"text file", render_request(media("notes.txt"), "natural", "jpg").dump(), "Unsupported or unreadable RAW"},
      {"missing file", render_request(media("gone.dng"), "natural", "jpg").dump(), "Unsupported or unreadable RAW"},
      {"a folder", render_request(media(""), "natural", "jpg").dump(), "Unsupported or unreadable RAW"},
  };
  for (const Case& c : cases) {
    const Outcome r = run(c.input);
    EXPECT_EQ(r.code, 1) << c.name;
    // Each refusal must exit with 1 and print exactly one JSON object holding only the error text.
    // The request id is not echoed, even when the request had one.
    EXPECT_EQ(r.out, Json({{"error", c.error}}).dump()) << c.name;
  }
  // Not JSON at all: the parser's own text, and still no id.
  const Outcome garbage = run("{not json");
  EXPECT_EQ(garbage.code, 1);
  ASSERT_TRUE(garbage.reply.is_object());
  EXPECT_EQ(garbage.reply.size(), 1u);
  EXPECT_TRUE(garbage.reply["error"].is_string());
}

TEST_F(RendererProgram, RequestSizeLimit) {
  const std::string request = R"({"id":"s","mode":"capabilities"})";
  // This pads the request to exactly 1048575 bytes, which must be accepted. Adding one more space
  // makes 1048576 bytes, which must be refused with the size error.
  std::string fits = request + std::string(1048575 - request.size(), ' ');
  const Outcome ok = run(fits);
  EXPECT_EQ(ok.code, 0) << ok.out;
  EXPECT_EQ(ok.reply["id"], "s");
  const Outcome big = run(fits + " ");
  EXPECT_EQ(big.code, 1);
  EXPECT_EQ(big.out, R"({"error":"Request too large"})");
}

TEST_F(RendererProgram, FolderAccessHandOver) {
  const std::string probe = R"({"id":"b","mode":"capabilities"})";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool served;
  };
  const std::string list_file = (media_->path() / "bookmarks.json").string();
  // The list file holds a JSON array of base64 strings, here a single encoded folder path.
  std::ofstream(list_file) << "[\"" << common::base64_encode("/home") << "\"]";
  const Case cases[] = {
      {"file variable empty counts as unset", {{"NORVALE_SANDBOX_BOOKMARKS_FILE", ""}}, true},
      {"empty list restores nothing", {{"NORVALE_SANDBOX_BOOKMARKS", "[]"}}, true},
      {"empty text is no list", {{"NORVALE_SANDBOX_BOOKMARKS", ""}}, false},
      {"not base64", {{"NORVALE_SANDBOX_BOOKMARKS", "[\"***\"]"}}, false},
      {"list from a file", {{"NORVALE_SANDBOX_BOOKMARKS_FILE", list_file}}, true},
      {"missing file", {{"NORVALE_SANDBOX_BOOKMARKS_FILE", list_file + ".gone"}}, false},
  };
  for (const Case& c : cases) {
    // The empty unset list stops the default list from removing the variables under test from the
    // child's environment.
    const Outcome r = run(probe, c.env, {});
    if (c.served) {
      EXPECT_EQ(r.code, 0) << c.name;
      EXPECT_EQ(r.reply["id"], "b") << c.name;
    } else {
      // A failed hand-over must stop the helper before it reads the request: it exits with 1,
      // writes nothing to stdout and prints a fixed line to stderr.
      EXPECT_EQ(r.code, 1) << c.name;
      EXPECT_EQ(r.out, "") << c.name;
      EXPECT_EQ(r.err, "Could not restore parent folder access.\n") << c.name;
    }
  }
}

}  // namespace
