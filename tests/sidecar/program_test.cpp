// The real sidecar program, through the client, on media made by the
// fixture script.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "common/build_info.hpp"
#include "common/json.hpp"
#include "common/sha256.hpp"
#include "common/text.hpp"
#include "fixture.hpp"
#include "platform/process.hpp"
#include "preparation/sidecar.hpp"
#include "support/sidecar_media.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using namespace sidecar_test;
namespace fs = std::filesystem;

// Points the client at the real sidecar program before each test and clears the override
// afterwards, so a later test in the same binary does not inherit it; media() is called before any
// test body asks at() for a fixture path.
class SidecarProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR);
    media();
  }
  void TearDown() override { preparation::sidecar::testing::set_program(std::nullopt); }
};

// Sends one extract_metadata_batch request with the ids "id-<name>" and paths from at(). It
// returns the reply's items array. On a failed request it records a non-fatal failure and returns
// an empty Value, and each caller's size assertion then stops the test.
common::json::Value metadata_batch(const std::vector<std::string>& names) {
  common::json::Value items = common::json::Value::array();
  for (auto& n : names) items.push_back({{"id", "id-" + n}, {"path", at(n)}});
  auto r = preparation::sidecar::request("extract_metadata_batch", {{"items", items}});
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return {};
  }
  const auto& out = (*r)["items"];
  EXPECT_EQ(out.size(), names.size());
  // Replies must come back in request order: the i-th item carries the i-th id. The loop is
  // bounded by both sizes, so a short reply is reported without reading past its end.
  for (size_t i = 0; i < names.size() && i < out.size(); ++i) EXPECT_EQ(out[i]["id"], "id-" + names[i]);
  return out;
}

// The health reply reports "ok" and a version string built from the same build constant the
// program is compiled with.
TEST_F(SidecarProgram, HealthAnswersWithItsVersion) {
  auto r = preparation::sidecar::request("health", common::json::Value::object());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ((*r)["status"], "ok");
  // The program's own version, the one the window and the page report.
  EXPECT_EQ((*r)["sidecar_version"], std::string("norvale-sidecar ") + common::build_info::kVersion);
}

// Builds one table row per fixture file. A nullopt or nullptr field means the key must be absent
// from the metadata, not merely empty.
TEST_F(SidecarProgram, MetadataOfEveryKind) {
  struct Time {
    const char* source;
    const char* value;
    bool timezone_known;
    const char* strength;
  };
  struct Case {
    const char* name;
    const char* status;
    std::optional<int64_t> width, height, duration_ms;
    const char* make;
    const char* model;
    const char* content_identifier;
    std::vector<Time> times;
    std::optional<std::array<double, 2>> position;
    const char* geo_source;
  };
  // Both live.jpg and live.mov carry this identifier, so the still and the motion halves of one
  // live photo share a content_identifier.
  const char* live_id = "5E1C1D8F-2C4B-4D6A-9F3E-0A1B2C3D4E5F";
  const std::vector<Case> cases = {
      {"photo.jpg", "EXTRACTED", 480, 640, std::nullopt, "Canon", "Canon EOS R5", nullptr,
       {{"EXIF_ORIGINAL", "2021:07:04 10:30:00+02:00", true, "STRONG"},
        {"EXIF_DIGITIZED", "2021:07:04 10:30:01+02:00", true, "STRONG"},
        {"EXIF_DATETIME", "2021:07:05 09:00:00", false, "STRONG"}},
       std::array<double, 2>{48.8584, 2.2945}, "EXIF_GPS"},
      {"photo.heic", "EXTRACTED", 640, 480, std::nullopt, "Canon", "Canon EOS R5", nullptr,
       {{"EXIF_ORIGINAL", "2021:07:04 10:30:00+02:00", true, "STRONG"},
        {"EXIF_DIGITIZED", "2021:07:04 10:30:01+02:00", true, "STRONG"},
        {"EXIF_DATETIME", "2021:07:05 09:00:00", false, "STRONG"}},
       std::array<double, 2>{48.8584, 2.2945}, "EXIF_GPS"},
      {"live.jpg", "EXTRACTED", 400, 300, std::nullopt, "Apple", "iPhone 12", live_id,
       {{"EXIF_ORIGINAL", "2022:08:01 12:00:00-04:00", true, "STRONG"}}, std::nullopt, nullptr},
      {"live.mov", "EXTRACTED", 320, 240, 2000, "Apple", "iPhone 12", live_id,
       {{"QUICKTIME_LOCAL", "2022-08-01T12:00:00-04:00", true, "STRONG"},
        {"QUICKTIME_CREATED", "2022-08-01T16:00:00Z", true, "STRONG"}},
       std::array<double, 2>{40.6892, -74.0445}, "QUICKTIME_LOCATION"},
      {"clip.mp4", "EXTRACTED", 240, 320, 3000, nullptr, nullptr, nullptr,
       {{"QUICKTIME_CREATED", "2020-01-01T12:00:00Z", true, "STRONG"}}, std::array<double, 2>{51.5007, -0.1246},
       "QUICKTIME_LOCATION"},
      {"IMG_20191224_234846.jpg", "EXTRACTED", 200, 150, std::nullopt, nullptr, nullptr, nullptr,
       {{"FILENAME_DATETIME", "2019:12:24 23:48:46", false, "MEDIUM"}}, std::nullopt, nullptr},
      {"Screenshot_2021-05-01-18-00-00.png", "EXTRACTED", 300, 600, std::nullopt, nullptr, nullptr, nullptr,
       {{"FILENAME_DATETIME", "2021:05:01 18:00:00", false, "MEDIUM"}}, std::nullopt, nullptr},
      {"still.webp", "EXTRACTED", 160, 120, std::nullopt, "Fujifilm", "X-T4", nullptr,
       {{"EXIF_ORIGINAL", "2018:02:03 04:05:06", false, "STRONG"}}, std::nullopt, nullptr},
      {"still.tiff", "EXTRACTED", 160, 120, std::nullopt, "Fujifilm", "X-T4", nullptr,
       {{"EXIF_ORIGINAL", "2018:02:03 04:05:06", false, "STRONG"}}, std::nullopt, nullptr},
      {"raw.dng", "EXTRACTED", 160, 256, std::nullopt, "Norvale", "Test Sensor", nullptr,
       {{"EXIF_ORIGINAL", "2022:03:04 05:06:07", false, "STRONG"}}, std::nullopt, nullptr},
      {"notes.txt", "UNSUPPORTED", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, nullptr, {},
       std::nullopt, nullptr},
      {"corrupt.jpg", "ERROR", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, nullptr, {}, std::nullopt,
       nullptr},
      {"truncated.mp4", "ERROR", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, nullptr, {}, std::nullopt,
       nullptr},
      {"truncated.mov", "ERROR", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, nullptr, {}, std::nullopt,
       nullptr},
      {"empty.jpg", "ERROR", std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, nullptr, {}, std::nullopt,
       nullptr},
  };
  // The 15 cases go in requests of at most eight: with first = 0 and then 8, that makes batches of
  // 8 and 7 files. Each reply item is matched back to its case as cases[first + i].
  for (size_t first = 0; first < cases.size(); first += 8) {
    std::vector<std::string> names;
    for (size_t i = first; i < std::min(cases.size(), first + 8); ++i) names.push_back(cases[i].name);
    auto items = metadata_batch(names);
    ASSERT_EQ(items.size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      const Case& c = cases[first + i];
      SCOPED_TRACE(c.name);
      const auto& m = items[i]["metadata"];
      EXPECT_EQ(m["status"], c.status);
      // An absent expectation requires the key to be absent. A present one requires a whole
      // number. duration_ms may differ by up to 50 ms; width and height must match exactly.
      auto optional_int = [&](const char* key, std::optional<int64_t> want) {
        if (!want) {
          EXPECT_FALSE(m.contains(key)) << key;
        } else if (!m.contains(key) || !m[key].is_number_integer()) {
          ADD_FAILURE() << key << " is not a whole number";
        } else if (std::string(key) == "duration_ms") {
          EXPECT_NEAR(m[key].get<int64_t>(), *want, 50);
        } else {
          EXPECT_EQ(m[key].get<int64_t>(), *want) << key;
        }
      };
      optional_int("width", c.width);
      optional_int("height", c.height);
      optional_int("duration_ms", c.duration_ms);
      // value() with an empty default makes a missing key fail the comparison instead of being
      // read as a member that is not there.
      auto optional_text = [&](const char* key, const char* want) {
        if (!want) EXPECT_FALSE(m.contains(key)) << key;
        else EXPECT_EQ(m.value(key, common::json::Value()), want) << key;
      };
      optional_text("camera_make", c.make);
      optional_text("camera_model", c.model);
      optional_text("content_identifier", c.content_identifier);
      // capture_times is an array even when no time is found: notes.txt and the broken files
      // expect zero entries. Its entries are compared in order, so a sorting change shows here.
      ASSERT_TRUE(m["capture_times"].is_array());
      ASSERT_EQ(m["capture_times"].size(), c.times.size()) << m["capture_times"].dump();
      for (size_t k = 0; k < c.times.size(); ++k) {
        const auto& t = m["capture_times"][k];
        EXPECT_EQ(t["source"], c.times[k].source);
        EXPECT_EQ(t["value_utc_or_local"], c.times[k].value);
        EXPECT_EQ(t["timezone_known"], c.times[k].timezone_known);
        EXPECT_EQ(t["strength"], c.times[k].strength);
        // Every capture time also keeps its unparsed source text as a string.
        EXPECT_TRUE(t["raw_value"].is_string());
      }
      // geo is always present: null when the file has no position, otherwise an object with
      // coordinates within 1e-4 degrees and a named source.
      ASSERT_TRUE(m.contains("geo"));
      if (!c.position) {
        EXPECT_TRUE(m["geo"].is_null());
      } else {
        ASSERT_TRUE(m["geo"].is_object()) << m.dump();
        EXPECT_NEAR(m["geo"]["latitude"].get<double>(), (*c.position)[0], 1e-4);
        EXPECT_NEAR(m["geo"]["longitude"].get<double>(), (*c.position)[1], 1e-4);
        EXPECT_EQ(m["geo"]["source"], c.geo_source);
      }
    }
  }
}

// Both altitudes are checked as positive values against 35 m for the photo and 10 m for the
// QuickTime clip.
TEST_F(SidecarProgram, AltitudeCarriesItsSign) {
  auto items = metadata_batch({"photo.jpg", "live.mov"});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NEAR(items[0]["metadata"]["geo"]["altitude"].get<double>(), 35.0, 1e-6);
  EXPECT_NEAR(items[1]["metadata"]["geo"]["altitude"].get<double>(), 10.0, 1e-6);
}

// Expected sizes follow a long edge of at most 512 with no enlargement. photo.jpg at 480x640
// scales by 0.8 to 384x512, while raw.dng at 160x256 stays as it is. red_over_blue marks the
// fixtures whose red top and blue bottom reveal a wrong turn.
TEST_F(SidecarProgram, ThumbnailsAreUprightJpegs) {
  test_support::TempDir out;
  struct Case {
    const char* name;
    const char* status;
    int width, height;
    bool red_over_blue;
  };
  // Two batches: at most eight files go in one request.
  const std::vector<std::vector<Case>> batches = {
      {
          {"photo.jpg", "READY", 384, 512, true},
          {"raw.dng", "READY", 160, 256, true},
          {"clip.mp4", "READY", 240, 320, false},
          {"photo.heic", "READY", 512, 384, false},
          {"Screenshot_2021-05-01-18-00-00.png", "READY", 256, 512, false},
          {"corrupt.jpg", "ERROR", 0, 0, false},
          {"notes.txt", "UNSUPPORTED", 0, 0, false},
          {"truncated.mov", "ERROR", 0, 0, false},
      },
      {
          {"still.webp", "READY", 160, 120, false},
          {"still.tiff", "READY", 160, 120, false},
          {"live.mov", "READY", 320, 240, false},
          {"empty.jpg", "ERROR", 0, 0, false},
      },
  };
  // A running serial keeps thumbnail names unique across both batches.
  int serial = 0;
  for (const auto& cases : batches) {
    common::json::Value items = common::json::Value::array();
    std::vector<fs::path> files;
    for (const auto& c : cases) {
      // Serial 0 gives "0.tok.pending.jpg", whose stem "0.tok.pending" becomes the item id that
      // the reply must echo.
      files.push_back(out / (std::to_string(serial++) + ".tok.pending.jpg"));
      items.push_back({{"id", files.back().stem().string()}, {"path", at(c.name)}, {"thumbnail_path", files.back()}});
    }
    auto r = preparation::sidecar::request("generate_thumbnails", {{"items", items}});
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ((*r)["items"].size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      EXPECT_EQ((*r)["items"][i]["id"], files[i].stem().string());
      EXPECT_EQ((*r)["items"][i]["status"], c.status);
      // An item that is not READY must leave no file at its thumbnail path.
      if (std::string(c.status) != "READY") {
        EXPECT_FALSE(fs::exists(files[i]));
        continue;
      }
      auto bytes = test_support::read_file(files[i]);
      // Bounds the thumbnail file at under 5,000,000 bytes.
      EXPECT_LT(bytes.size(), 5'000'000u);
      auto img = decode_jpeg(bytes);
      ASSERT_TRUE(img) << "not a JPEG";
      EXPECT_EQ(img->width, c.width);
      EXPECT_EQ(img->height, c.height);
      // Whatever the source size, neither side of the thumbnail may exceed 512 pixels.
      EXPECT_LE(std::max(img->width, img->height), 512);
      // Samples the centre column one eighth from the top and one eighth from the bottom: red
      // above blue shows the picture is upright.
      if (c.red_over_blue) {
        EXPECT_TRUE(reddish(img->at(img->width / 2, img->height / 8)));
        EXPECT_TRUE(bluish(img->at(img->width / 2, img->height * 7 / 8)));
      }
    }
  }
}

// Mean difference of two pictures of one size, in levels of 255.
double mean_difference(const Decoded& a, const Decoded& b) {
  // Sums absolute per-byte differences over the shorter buffer and divides by a's size, with at
  // least 1 to avoid dividing by zero. If 2 of 6 bytes differ by 3, the result is 6 / 6 = 1.0.
  // Callers assert equal sizes first.
  double sum = 0;
  for (size_t k = 0; k < a.rgb.size() && k < b.rgb.size(); ++k) sum += std::abs(int(a.rgb[k]) - int(b.rgb[k]));
  return sum / static_cast<double>(std::max<size_t>(1, a.rgb.size()));
}

// The colour space a JPEG is stored in (TJCS_GRAY, TJCS_YCbCr ...).
int colour_space(const std::string& bytes) {
  // Only the header is parsed. A header that fails to parse yields -1, and the handle is released
  // on both paths.
  tjhandle h = tjInitDecompress();
  int w = 0, ht = 0, sub = 0, cs = -1;
  if (tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), &w, &ht, &sub, &cs))
    cs = -1;
  tjDestroy(h);
  return cs;
}

// A plain JPEG of a phone's size is decoded by libjpeg at a quarter of its
// size for its thumbnail, where libvips' own decode would take half. That
// decode is the reference: a photo the quarter decode takes must come out the
// same size, turned the same way and in the same colours, yet not byte for
// byte (which shows the smaller decode ran); one it refuses must come out
// exactly as libvips makes it, with the same status.
TEST_F(SidecarProgram, ThumbnailsOfPhoneJpegsLookAsLibvipsOwnDecodeMakesThem) {
  // reduced says whether the quarter-scale decode is expected to take the file. The CMYK, cut and
  // damaged files are expected to be left to libvips.
  struct Case {
    const char* name;
    bool reduced;
  };
  const Case cases[] = {
      {"plain.jpg", true},    {"turned-2.jpg", true},       {"turned-3.jpg", true}, {"turned-5.jpg", true},
      {"turned-6.jpg", true}, {"turned-6-intel.jpg", true}, {"turned-8.jpg", true}, {"p3.jpg", true},
      {"grey.jpg", true},     {"progressive.jpg", true},    {"cmyk.jpg", false},    {"cut.jpg", false},
      {"damaged.jpg", false},
  };
  test_support::TempDir out;
  // Status and file of each case, made by one sidecar process.
  auto thumbnails = [&](const std::string& folder, std::vector<std::pair<std::string, std::string>> env) {
    fs::create_directories(out / folder);
    std::string lines;
    const size_t count = std::size(cases);
    for (size_t first = 0; first < count; first += 8) {
      common::json::Value items = common::json::Value::array();
      for (size_t i = first; i < std::min(count, first + 8); ++i)
        items.push_back({{"id", cases[i].name},
                         {"path", at(std::string("phone/") + cases[i].name)},
                         {"thumbnail_path", (out / folder / cases[i].name).string()}});
      lines += common::json::write(common::json::Value{{"protocol_version", 1},
                                                       {"request_id", std::to_string(first)},
                                                       {"method", "generate_thumbnails"},
                                                       {"params", {{"items", items}}}}) +
               "\n";
    }
    auto run = run_program(lines, std::move(env));
    EXPECT_TRUE(run.success) << run.err;
    std::vector<std::string> statuses;
    for (const auto& reply : run.replies)
      for (const auto& item : reply["result"]["items"]) statuses.push_back(item["status"].get<std::string>());
    EXPECT_EQ(statuses.size(), count);
    statuses.resize(count);
    return statuses;
  };
  const auto ours = thumbnails("ours", {});
  // The second process runs with NORVALE_SIDECAR_NO_DIRECT_JPEG set and produces the libvips
  // reference described above. Both runs use the same inputs.
  const auto libvips = thumbnails("libvips", {{"NORVALE_SIDECAR_NO_DIRECT_JPEG", "1"}});
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Both paths must agree on every status. Only READY results are compared further.
    EXPECT_EQ(ours[i], libvips[i]);
    if (libvips[i] != "READY") continue;
    const std::string mine = test_support::read_file(out / "ours" / c.name);
    const std::string reference = test_support::read_file(out / "libvips" / c.name);
    // For a file the quarter decode refuses, the sidecar's output must be byte-identical to the
    // reference.
    if (!c.reduced) {
      EXPECT_TRUE(mine == reference) << "not libvips' own thumbnail";
      continue;
    }
    // Identical bytes here would mean the reduced decode never ran.
    EXPECT_FALSE(mine == reference) << "not decoded at a reduced scale";
    auto a = decode_jpeg(mine);
    auto b = decode_jpeg(reference);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->width, b->width);
    ASSERT_EQ(a->height, b->height);
    // Phone-sized photos always fill the 512 long edge.
    EXPECT_EQ(std::max(a->width, a->height), 512);
    EXPECT_EQ(colour_space(mine), colour_space(reference)) << "a grey photo must stay grey";
    // A wrong turn, mirror or colour profile moves the mean by tens of
    // levels; the two decodes differ by well under one.
    EXPECT_LT(mean_difference(*a, *b), 1.5);
  }
  // Both ways, the photo in Display P3 comes out in sRGB, as a viewer takes
  // a JPEG without a profile: its P3 values as they are differ by 32 levels.
  for (const char* folder : {"ours", "libvips"}) {
    SCOPED_TRACE(folder);
    auto p3 = decode_jpeg(test_support::read_file(out / folder / "p3.jpg"));
    auto plain = decode_jpeg(test_support::read_file(out / folder / "plain.jpg"));
    ASSERT_TRUE(p3 && plain);
    // The profiled and the plain photo show the same scene, so after conversion to sRGB they stay
    // within 3 levels.
    EXPECT_LT(mean_difference(*p3, *plain), 3.0);
  }
}

// A width of 0 means no preview is expected. The 1024 request for clip.mp4 still gives 240x320
// because a preview is never enlarged. With originalSize true, the native size comes back even
// under a larger edge.
TEST_F(SidecarProgram, LargePreviews) {
  struct Case {
    const char* name;
    int edge;
    bool original;
    int width, height;  // 0: no preview
  };
  const Case cases[] = {
      {"clip.mp4", 1024, false, 240, 320},  // never enlarged
      {"raw.dng", 4096, true, 160, 256},
      {"photo.jpg", 1024, false, 480, 640},
      {"photo.jpg", 4096, true, 480, 640},
      {"notes.txt", 1024, false, 0, 0},
      {"corrupt.jpg", 2048, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = preparation::sidecar::request("large_preview", {{"path", at(c.name)}, {"edge", c.edge}, {"originalSize", c.original}});
    ASSERT_TRUE(r) << r.error().text();
    if (c.width == 0) {
      EXPECT_NE((*r)["status"], "READY");
      continue;
    }
    ASSERT_EQ((*r)["status"], "READY");
    // The preview comes back as base64 text, capped at 27,000,000 characters, and must decode to a
    // JPEG of the expected size.
    auto data = (*r)["data"].get<std::string>();
    EXPECT_LE(data.size(), 27'000'000u);
    std::string jpeg;
    ASSERT_TRUE(common::base64_decode(data, jpeg));
    auto img = decode_jpeg(jpeg);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, c.width);
    EXPECT_EQ(img->height, c.height);
  }
}

// The order matters: the broken files, then the refused requests, then a final batch through the
// same client show that remote errors do not cost the child process.
TEST_F(SidecarProgram, BrokenInputsAnswerPromptlyAndTheProcessKeepsServing) {
  // Promptly: within the client's time limit for the batch, or it would
  // answer a time-out instead of the items.
  auto items = metadata_batch({"corrupt.jpg", "truncated.mp4", "truncated.mov", "empty.jpg", "photo.jpg"});
  ASSERT_EQ(items.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(items[i]["metadata"]["status"], "ERROR") << i;
  EXPECT_EQ(items[4]["metadata"]["status"], "EXTRACTED");

  // Bad requests are the sidecar's own errors: the client keeps the child.
  auto bad = preparation::sidecar::request("extract_metadata_batch", {{"items", common::json::Value::array()}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, preparation::sidecar::SidecarError::Kind::Remote);
  EXPECT_EQ(bad.error().code, "INVALID_PARAMS");
  // For quality_batch only the error kind is checked, not its code.
  auto quality = preparation::sidecar::request("quality_batch", {{"items", common::json::Value::array()}});
  ASSERT_FALSE(quality);
  EXPECT_EQ(quality.error().kind, preparation::sidecar::SidecarError::Kind::Remote);
  // An unknown method name is refused with its own code, distinct from bad parameters.
  auto unknown = preparation::sidecar::request("no_such_method", common::json::Value::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "UNKNOWN_METHOD");

  auto again = metadata_batch({"live.jpg"});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["metadata"]["status"], "EXTRACTED");
}

}  // namespace

namespace {

// Request lines straight to the program: the client cannot even build these.
TEST(SidecarProgramLines, DeeplyNestedRequestsAreRefusedAndTheProcessKeepsServing) {
  // One million levels of nesting, as arrays in one request and as objects in the other. These
  // lines are written as raw text because the client's JSON values cannot build them.
  constexpr size_t kDepth = 1'000'000;
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string objects;
  // Each level opens with {"a": ; the innermost value is 1, followed by one million closing
  // braces.
  for (size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kDepth, '}');
  const std::string head = R"({"protocol_version":1,"method":)";
  const std::vector<std::string> lines = {
      head + R"("health","request_id":"r1","params":)" + arrays + "}",
      head + R"("extract_metadata_batch","request_id":"r2","params":{"items":[{"id":"a","path":"/x.jpg","more":)" +
          objects + "}]}}",
  };
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  // A plain health request follows the two refused lines. Its reply shows that the same process is
  // still reading and answering.
  input += head + R"("health","request_id":"r3"})" + "\n";

  auto run = run_program(input);
  EXPECT_TRUE(run.success);
  const auto& replies = run.replies;
  ASSERT_EQ(replies.size(), 3u);
  // Both refused lines are still answered with their own request ids, r1 and r2, in arrival order.
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(replies[i]["ok"], false) << i;
    EXPECT_EQ(replies[i]["error"]["code"], "INVALID_REQUEST") << i;
    EXPECT_EQ(replies[i]["request_id"], "r" + std::to_string(i + 1));
  }
  EXPECT_EQ(replies[2]["request_id"], "r3");
  EXPECT_EQ(replies[2]["ok"], true);
}

}  // namespace
