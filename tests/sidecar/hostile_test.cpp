// The real sidecar against what a real library and a careless caller hold:
// paths that are not files, files damaged in the ways copies and cards damage
// them (each made here from the fixture media by changing bytes), requests
// that no client writes. Each is answered, only for its own item, and the
// process goes on serving; the source files are never touched.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json.hpp"
#include "fixture.hpp"
#include "grouping/devices.hpp"
#include "platform/process.hpp"
#include "preparation/sidecar.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace sidecar_test;
namespace fs = std::filesystem;

class SidecarHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    preparation::sidecar::testing::set_program(NORVALE_REAL_SIDECAR);
    media();
  }
  void TearDown() override { preparation::sidecar::testing::set_program(std::nullopt); }

  void expect_still_serving() {
    auto r = preparation::sidecar::request("health", common::json::Value::object());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["status"], "ok");
  }

  test_support::TempDir dir;
};

common::json::Value metadata_of(const std::vector<fs::path>& paths) {
  common::json::Value items = common::json::Value::array();
  for (size_t i = 0; i < paths.size(); ++i) items.push_back({{"id", std::to_string(i)}, {"path", paths[i].string()}});
  auto r = preparation::sidecar::request("extract_metadata_batch", {{"items", items}});
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return common::json::Value::array();
  }
  EXPECT_EQ((*r)["items"].size(), paths.size());
  return (*r)["items"];
}

common::json::Value thumbnails_of(const std::vector<std::pair<fs::path, fs::path>>& pairs) {
  common::json::Value items = common::json::Value::array();
  for (size_t i = 0; i < pairs.size(); ++i)
    items.push_back({{"id", std::to_string(i)}, {"path", pairs[i].first.string()}, {"thumbnail_path", pairs[i].second.string()}});
  auto r = preparation::sidecar::request("generate_thumbnails", {{"items", items}});
  if (!r) {
    ADD_FAILURE() << r.error().text();
    return common::json::Value::array();
  }
  EXPECT_EQ((*r)["items"].size(), pairs.size());
  return (*r)["items"];
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void replace_once(std::string& bytes, std::string_view from, std::string_view to) {
  ASSERT_EQ(from.size(), to.size());
  auto at = bytes.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, from.size(), to);
}

uint32_t crc32(std::string_view bytes) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}

std::string big_endian32(uint32_t v) {
  return {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
}

// Where the JPEG segment with this marker ends, searching from the start.
size_t jpeg_segment_end(const std::string& jpeg, unsigned char marker) {
  for (size_t at = 2; at + 4 <= jpeg.size();) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(jpeg[i]); };
    size_t end = at + 2 + (size_t(b(at + 2)) << 8 | b(at + 3));
    if (b(at + 1) == marker) return end;
    at = end;
  }
  ADD_FAILURE() << "no segment " << int(marker);
  return 0;
}

TEST_F(SidecarHostile, PathsThatAreNotRegularFilesAreRefusedAndTheBatchGoesOn) {
  // Each would hold a library in open() or feed it bytes for ever.
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo.jpg", dir / "link-to-fifo.dng");
  fs::create_symlink("/dev/zero", dir / "zero.jpg");
  fs::create_symlink("/dev/zero", dir / "zero.mov");
  fs::create_directory(dir / "folder.png");
  const std::vector<fs::path> refused = {dir / "fifo.jpg",  dir / "fifo.mp4", dir / "link-to-fifo.dng",
                                         dir / "zero.jpg",  dir / "zero.mov", dir / "folder.png"};

  std::vector<fs::path> batch = refused;
  batch.push_back(at("photo.jpg"));
  auto meta = metadata_of(batch);
  ASSERT_EQ(meta.size(), batch.size());
  for (size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(meta[i]["metadata"]["status"], "ERROR") << refused[i];
  EXPECT_EQ(meta[refused.size()]["metadata"]["status"], "EXTRACTED");

  std::vector<std::pair<fs::path, fs::path>> pairs;
  for (size_t i = 0; i < batch.size(); ++i) pairs.emplace_back(batch[i], dir / ("t" + std::to_string(i) + ".pending.jpg"));
  auto thumbs = thumbnails_of(pairs);
  ASSERT_EQ(thumbs.size(), batch.size());
  for (size_t i = 0; i < refused.size(); ++i) {
    EXPECT_EQ(thumbs[i]["status"], "ERROR") << refused[i];
    EXPECT_FALSE(fs::exists(pairs[i].second));
  }
  EXPECT_EQ(thumbs[refused.size()]["status"], "READY");

  for (const auto& p : refused) {
    auto r = preparation::sidecar::request("large_preview", {{"path", p.string()}, {"edge", 1024}, {"originalSize", false}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_NE((*r)["status"], "READY") << p;
  }
  expect_still_serving();
}

TEST_F(SidecarHostile, APathWithANulByteIsAnInvalidRequest) {
  // Read up to the NUL it names the JPEG; by its whole text it is a video.
  const std::string path = at("photo.jpg") + std::string(1, '\0') + ".mp4";
  const std::vector<std::pair<std::string, common::json::Value>> requests = {
      {"extract_metadata_batch", {{"items", {{{"id", "a"}, {"path", path}}}}}},
      {"generate_thumbnails", {{"items", {{{"id", "a"}, {"path", path}, {"thumbnail_path", (dir / "t.pending.jpg").string()}}}}}},
      {"generate_thumbnails",
       {{"items", {{{"id", "a"}, {"path", at("photo.jpg")}, {"thumbnail_path", (dir / "t.pending.jpg").string() + '\0' + "x"}}}}}},
      {"large_preview", {{"path", path}, {"edge", 1024}, {"originalSize", false}}},
  };
  for (const auto& [method, params] : requests) {
    SCOPED_TRACE(params.dump());
    auto r = preparation::sidecar::request(method, params);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, preparation::sidecar::SidecarError::Kind::Remote);
    EXPECT_EQ(r.error().code, "INVALID_PARAMS");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
  expect_still_serving();
}

TEST_F(SidecarHostile, AThumbnailNeverReplacesItsSourceAndAFailedOneRemovesOnlyItsOwnFile) {
  const std::string photo = test_support::read_file(at("photo.jpg"));
  write_file(dir / "source.jpg", photo);
  fs::create_hard_link(dir / "source.jpg", dir / "hard-link.pending.jpg");
  write_file(dir / "earlier.pending.jpg", "an earlier thumbnail");
  auto thumbs = thumbnails_of({
      {dir / "source.jpg", dir / "source.jpg"},
      {dir / "source.jpg", dir / "hard-link.pending.jpg"},
      {at("corrupt.jpg"), dir / "earlier.pending.jpg"},
      {at("photo.jpg"), dir / "no-such-folder" / "t.pending.jpg"},
  });
  ASSERT_EQ(thumbs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(thumbs[i]["status"], "ERROR") << i;
  EXPECT_EQ(test_support::read_file(dir / "source.jpg"), photo);
  EXPECT_EQ(test_support::read_file(dir / "hard-link.pending.jpg"), photo);
  EXPECT_EQ(test_support::read_file(dir / "earlier.pending.jpg"), "an earlier thumbnail");
  // Nothing else was left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"earlier.pending.jpg", "hard-link.pending.jpg", "source.jpg"}));
  expect_still_serving();
}

std::string request_line(const std::string& id, const std::string& method, const common::json::Value& params) {
  return common::json::write(
             common::json::Value{{"protocol_version", 1}, {"request_id", id}, {"method", method}, {"params", params}}) +
         "\n";
}

// LibRaw owns the embedded preview's bytes; a rendering that outlived them
// read freed memory, and only in a fresh process did that show as a crash.
TEST(SidecarRawPreview, ThumbnailOfAnEmbeddedPreviewIsTheSameFirstAndAfterOtherRequests) {
  test_support::TempDir dir;
  auto thumbnail = [&](const std::string& id, const std::string& name, const fs::path& out) {
    return request_line(id, "generate_thumbnails",
                        {{"items", {{{"id", id}, {"path", at(name)}, {"thumbnail_path", out.string()}}}}});
  };
  auto first = run_program(thumbnail("raw", "raw-preview.dng", dir / "first.pending.jpg"));
  std::string others =
      request_line(
          "m", "extract_metadata_batch",
          {{"items", {{{"id", "a"}, {"path", at("raw-preview.dng")}}, {{"id", "b"}, {"path", at("photo.jpg")}}}}}) +
      thumbnail("p", "photo.jpg", dir / "p.pending.jpg") + thumbnail("c", "clip.mp4", dir / "c.pending.jpg") +
      thumbnail("r", "raw.dng", dir / "r.pending.jpg") + thumbnail("raw", "raw-preview.dng", dir / "later.pending.jpg");
  auto later = run_program(others);
  ASSERT_TRUE(first.success) << first.err;
  ASSERT_TRUE(later.success) << later.err;
  ASSERT_EQ(first.replies.size(), 1u);
  ASSERT_EQ(later.replies.size(), 5u);
  EXPECT_EQ(first.replies[0]["result"]["items"][0]["status"], "READY");
  EXPECT_EQ(later.replies[4]["result"]["items"][0]["status"], "READY");

  auto bytes = test_support::read_file(dir / "first.pending.jpg");
  EXPECT_EQ(test_support::read_file(dir / "later.pending.jpg"), bytes);
  auto img = decode_jpeg(bytes);
  ASSERT_TRUE(img);
  // The 320x200 preview, turned upright by the RAW's orientation: the sensor
  // itself is only 256x160.
  EXPECT_EQ(img->width, 200);
  EXPECT_EQ(img->height, 320);
  EXPECT_TRUE(reddish(img->at(img->width / 2, img->height / 8)));
  EXPECT_TRUE(bluish(img->at(img->width / 2, img->height * 7 / 8)));
}

struct Damaged {
  std::string name;
  std::string bytes;
};

// The fixture media with the damage that real copies and cards show.
std::vector<Damaged> damaged_media() {
  std::vector<Damaged> out;
  const std::string png = test_support::read_file(at("Screenshot_2021-05-01-18-00-00.png"));
  const std::string jpeg = test_support::read_file(at("photo.jpg"));
  {
    // A text chunk claiming two gigabytes, right after the header chunk.
    std::string b = png;
    b.insert(33, big_endian32(0x7fffffff) + "tEXtComment\0x");
    out.push_back({"huge-chunk.png", b});
  }
  {
    // A header chunk with a width of 2^28 pixels and a correct checksum.
    std::string b = png;
    b.replace(16, 4, big_endian32(268'435'456));
    b.replace(29, 4, big_endian32(crc32(std::string_view(b).substr(12, 17))));
    out.push_back({"Screenshot_2021-05-01-18-00-00.png", b});
  }
  {
    // A photo copied half-way: whole EXIF, then a segment cut short.
    std::string b = jpeg;
    size_t after_exif = jpeg_segment_end(b, 0xE1);
    std::string app2 = std::string("\xFF\xE2", 2) + char(0x9c) + char(0x40) + std::string(0x9c3e, 'x');
    b.insert(after_exif, app2);
    b.resize(after_exif + app2.size() / 2);
    out.push_back({"half-copied.jpg", b});
  }
  {
    // Bits flipped where only a damaged file has them: a year eight
    // centuries ahead, a control character in the make, no position at all.
    std::string b = jpeg;
    replace_once(b, "2021:07:04 10:30:00", "2812:07:04 10:30:00");
    replace_once(b, std::string("Canon\0", 6), std::string("Ca\x07on\0", 6));
    out.push_back({"flipped.jpg", b});
  }
  return out;
}

TEST_F(SidecarHostile, DamagedFilesGiveOnlyTheValuesThatReadCleanly) {
  std::vector<fs::path> paths;
  for (const auto& d : damaged_media()) {
    paths.push_back(dir / d.name);
    write_file(paths.back(), d.bytes);
  }
  // The position 0,0 is an unset GPS block, not a place in the sea.
  fs::copy_file(at("photo.jpg"), dir / "null-island.jpg");
  platform::process::Options et;
  et.argv = {"exiftool", "-q", "-q", "-overwrite_original", "-GPSLatitude=0", "-GPSLongitude=0",
             (dir / "null-island.jpg").string()};
  et.search_path = true;
  auto ran = platform::process::run(et, {}, std::chrono::hours(1));
  ASSERT_TRUE(ran && ran->status.success());
  paths.push_back(dir / "null-island.jpg");

  auto items = metadata_of(paths);
  ASSERT_EQ(items.size(), 5u);
  auto times = [](const common::json::Value& m) {
    std::vector<std::string> out;
    for (const auto& t : m["capture_times"]) out.push_back(t["source"].get<std::string>() + " " + t["value_utc_or_local"].get<std::string>());
    return out;
  };
  const auto& huge = items[0]["metadata"];
  EXPECT_EQ(huge["status"], "ERROR");

  const auto& wide = items[1]["metadata"];
  EXPECT_EQ(wide["status"], "EXTRACTED");
  EXPECT_FALSE(wide.contains("width"));
  EXPECT_FALSE(wide.contains("height"));
  EXPECT_EQ(times(wide), (std::vector<std::string>{"FILENAME_DATETIME 2021:05:01 18:00:00"}));

  const auto& half = items[2]["metadata"];
  EXPECT_EQ(half["status"], "EXTRACTED");
  EXPECT_EQ(half["camera_make"], "Canon");
  // The frame header lies past the cut.
  EXPECT_FALSE(half.contains("width"));
  EXPECT_EQ(times(half), (std::vector<std::string>{"EXIF_ORIGINAL 2021:07:04 10:30:00+02:00",
                                                   "EXIF_DIGITIZED 2021:07:04 10:30:01+02:00",
                                                   "EXIF_DATETIME 2021:07:05 09:00:00"}));
  EXPECT_TRUE(half["geo"].is_object());

  const auto& flipped = items[3]["metadata"];
  EXPECT_EQ(flipped["status"], "EXTRACTED");
  EXPECT_FALSE(flipped.contains("camera_make"));
  EXPECT_EQ(flipped["camera_model"], "Canon EOS R5");
  EXPECT_EQ(flipped["width"], 480);
  EXPECT_EQ(times(flipped), (std::vector<std::string>{"EXIF_DIGITIZED 2021:07:04 10:30:01+02:00",
                                                      "EXIF_DATETIME 2021:07:05 09:00:00"}));

  const auto& island = items[4]["metadata"];
  EXPECT_EQ(island["status"], "EXTRACTED");
  EXPECT_TRUE(island["geo"].is_null());
  EXPECT_EQ(island["camera_make"], "Canon");

  // Thumbnails of the chunk that claims more than the file holds fail alone.
  auto thumbs = thumbnails_of({{paths[0], dir / "a.pending.jpg"}, {at("photo.jpg"), dir / "b.pending.jpg"}});
  ASSERT_EQ(thumbs.size(), 2u);
  EXPECT_EQ(thumbs[0]["status"], "ERROR");
  EXPECT_EQ(thumbs[1]["status"], "READY");
  expect_still_serving();
}

// Make and model as a damaged card writes them, put into a photo by
// exiftool: what the sidecar reads of them becomes a device label and a
// device folder name without a control character or a malformed byte.
TEST_F(SidecarHostile, CameraTextWithControlCharactersBecomesACleanDeviceLabel) {
  struct Case {
    std::string make, model, label, folder;
  } const cases[] = {
      {"Canon\xC2\x80", "Canon EOS\xC2\x9B R5", "Canon EOS R5", "Canon EOS R5"},
      {"Sony\xC2\x85", "ILCE\xC2\x9F-7M3", "Sony ILCE-7M3", "Sony ILCE-7M3"},
      {"Fuji\xFF\x66ilm", "X-T4", "Fuji\uFFFDfilm X-T4", "Fuji\uFFFDfilm X-T4"},
      {"\xC3", "\xC2\x9F", "\uFFFD", "\uFFFD"},
      {"\xC2\x80\xC2\x81", "\xC2\x9F", "Other device", "Other device"},
      // The sidecar itself drops a text with an ASCII control character.
      {"\x1B[31mNikon", "D750", "D750", "D750"},
      {"\x01\x02\x03", "\x7F", "Other device", "Other device"},
  };
  std::vector<fs::path> paths;
  for (size_t i = 0; i < std::size(cases); ++i) {
    paths.push_back(dir / fmt::format("camera-{}.jpg", i));
    fs::copy_file(at("photo.jpg"), paths.back());
    platform::process::Options et;
    et.argv = {"exiftool", "-q", "-q", "-overwrite_original", "-Make=" + cases[i].make, "-Model=" + cases[i].model,
               paths.back().string()};
    et.search_path = true;
    auto ran = platform::process::run(et, {}, std::chrono::hours(1));
    ASSERT_TRUE(ran && ran->status.success()) << cases[i].make;
  }
  auto items = metadata_of(paths);
  ASSERT_EQ(items.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& m = items[i]["metadata"];
    auto text = [&](const char* key) -> std::optional<std::string> {
      if (!m.contains(key)) return std::nullopt;
      return m[key].get<std::string>();
    };
    const std::string label = grouping::devices::label(text("camera_make"), text("camera_model"), paths[i].string());
    EXPECT_EQ(label, cases[i].label) << m.dump();
    const std::vector<grouping::devices::Member> members{{"1", label}};
    const auto folders = grouping::devices::folders(members, {});
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(folders[0].folder_name, cases[i].folder) << label;
  }
}

TEST_F(SidecarHostile, VideoDurationsComeFromTheStreamsAndAWeekIsTheLongest) {
  // An AVI's container leaves its duration unset; its stream knows it.
  std::string mov = test_support::read_file(at("clip.mp4"));
  // The movie header's duration (version 0: after flags, two times and the
  // time scale) set to about 49 days at a 1000 Hz scale; the tracks agree.
  for (const char* box : {"mvhd", "tkhd", "mdhd"}) {
    for (size_t at_box = mov.find(box); at_box != std::string::npos; at_box = mov.find(box, at_box + 4)) {
      size_t duration_at = at_box + 4 + (std::string_view(box) == "tkhd" ? 20 : 16);
      mov.replace(duration_at, 4, big_endian32(0xfff00000u));
    }
  }
  write_file(dir / "forever.mp4", mov);
  auto items = metadata_of({at("clip.avi"), dir / "forever.mp4"});
  ASSERT_EQ(items.size(), 2u);
  const auto& avi = items[0]["metadata"];
  EXPECT_EQ(avi["status"], "EXTRACTED");
  ASSERT_TRUE(avi.contains("duration_ms"));
  EXPECT_NEAR(avi["duration_ms"].get<int64_t>(), 2000, 100);
  const auto& forever = items[1]["metadata"];
  EXPECT_EQ(forever["status"], "EXTRACTED");
  EXPECT_FALSE(forever.contains("duration_ms"));
  EXPECT_EQ(forever["width"], 240);
}

common::json::Value thumbnail_items(const test_support::TempDir& dir, const std::string& prefix, int count,
                                    const std::string& name) {
  common::json::Value items = common::json::Value::array();
  for (int i = 0; i < count; ++i)
    items.push_back({{"id", fmt::format("{}{}", prefix, i)},
                     {"path", at(name)},
                     {"thumbnail_path", (dir / fmt::format("{}{}.pending.jpg", prefix, i)).string()}});
  return {{"items", items}};
}

// An item past its bound is answered alone; the process then starts afresh
// on the same pipes and keeps serving, once every reply before is out. A
// bound of one millisecond makes any decoding of a 64-megapixel picture
// exceed it on any machine.
TEST(SidecarTimeBound, AnItemPastItsBoundIsAnErrorAndTheProcessKeepsServing) {
  for (int together : {1, 2}) {
    SCOPED_TRACE(together);
    test_support::TempDir dir;
    std::string input;
    for (int k = 0; k < together; ++k)
      input += request_line(fmt::format("t{}", k), "generate_thumbnails",
                            thumbnail_items(dir, fmt::format("big{}-", k), 1, "large.png"));
    input += request_line("h", "health", common::json::Value::object());
    auto run = run_program(input, {{"NORVALE_SIDECAR_ITEM_LIMIT_MS", "1"}});
    EXPECT_TRUE(run.success) << run.err;
    ASSERT_EQ(run.replies.size(), together + 1u) << run.err;
    for (int k = 0; k < together; ++k) {
      EXPECT_EQ(run.replies[k]["request_id"], fmt::format("t{}", k));
      EXPECT_EQ(run.replies[k]["result"]["items"][0]["status"], "ERROR");
    }
    EXPECT_EQ(run.replies[together]["request_id"], "h");
    EXPECT_EQ(run.replies[together]["result"]["status"], "ok");
    EXPECT_NE(run.err.find("starting afresh"), std::string::npos) << run.err;
  }
}

// Thumbnail batches sent together run side by side, yet every request is
// answered in the order it came, whatever its method and whether it is
// refused, and every picture is made.
TEST(SidecarWorkers, RequestsSentTogetherAreAnsweredInTheirOrder) {
  test_support::TempDir dir;
  const std::string input =
      request_line("t1", "generate_thumbnails", thumbnail_items(dir, "a", 8, "photo.jpg")) +
      request_line("t2", "generate_thumbnails", thumbnail_items(dir, "b", 3, "Screenshot_2021-05-01-18-00-00.png")) +
      request_line("h", "health", common::json::Value::object()) +
      request_line("bad", "generate_thumbnails", {{"items", common::json::Value::array()}}) +
      request_line("m", "extract_metadata_batch", {{"items", {{{"id", "m0"}, {"path", at("photo.jpg")}}}}}) +
      request_line("t3", "generate_thumbnails", thumbnail_items(dir, "c", 8, "photo.jpg")) +
      request_line("t4", "generate_thumbnails", thumbnail_items(dir, "d", 2, "photo.jpg"));
  auto run = run_program(input);
  EXPECT_TRUE(run.success) << run.err;
  std::vector<std::string> ids;
  for (const auto& r : run.replies) ids.push_back(r["request_id"].get<std::string>());
  EXPECT_EQ(ids, (std::vector<std::string>{"t1", "t2", "h", "bad", "m", "t3", "t4"}));
  ASSERT_EQ(run.replies.size(), 7u);
  EXPECT_EQ(run.replies[2]["result"]["status"], "ok");
  EXPECT_EQ(run.replies[3]["error"]["code"], "INVALID_PARAMS");
  EXPECT_EQ(run.replies[4]["result"]["items"][0]["metadata"]["status"], "EXTRACTED");
  for (size_t r : {0u, 1u, 5u, 6u})
    for (const auto& item : run.replies[r]["result"]["items"]) {
      const std::string id = item["id"].get<std::string>();
      EXPECT_EQ(item["status"], "READY") << id;
      EXPECT_EQ(test_support::read_file(dir / (id + ".pending.jpg")).substr(0, 2), "\xFF\xD8") << id;
    }
}

// A sidecar confined to one processor runs a batch one picture at a time;
// every picture is still made, each answered at its own position.
TEST(SidecarWorkers, ABatchLargerThanItsCoresIsServedWhole) {
  test_support::TempDir dir;
  common::json::Value items = common::json::Value::array();
  for (int i = 0; i < 8; ++i)
    items.push_back({{"id", fmt::format("p{}", i)},
                     {"path", at(i % 2 ? "photo.jpg" : "Screenshot_2021-05-01-18-00-00.png")},
                     {"thumbnail_path", (dir / fmt::format("p{}.pending.jpg", i)).string()}});
  std::string input = common::json::write(common::json::Value{{"protocol_version", 1},
                                              {"request_id", "t"},
                                              {"method", "generate_thumbnails"},
                                              {"params", {{"items", items}}}}) +
                      "\n";
  cpu_set_t before, one;
  ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &before)) {
      CPU_SET(cpu, &one);
      break;
    }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  auto run = run_program(input);
  ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
  EXPECT_TRUE(run.success) << run.err;
  ASSERT_EQ(run.replies.size(), 1u) << run.err;
  const auto& answered = run.replies[0]["result"]["items"];
  ASSERT_EQ(answered.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(answered[i]["id"], fmt::format("p{}", i));
    EXPECT_EQ(answered[i]["status"], "READY");
    EXPECT_EQ(test_support::read_file(dir / fmt::format("p{}.pending.jpg", i)).substr(0, 2), "\xFF\xD8");
  }
}

TEST(SidecarProgramLines, RequestsNoClientWritesAreRefusedOrServed) {
  const std::string head = R"({"protocol_version":1,"method":"health",)";
  std::string many_keys = head + R"("request_id":"many","params":{)";
  for (int i = 0; i < 200'000; ++i) many_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  many_keys += "}}";
  struct Case {
    std::string line;
    std::string request_id;
    bool ok;
    const char* code;
  };
  const std::vector<Case> cases = {
      {many_keys, "many", true, nullptr},
      {head + R"("request_id":"dup","params":{},"params":{}})", "dup", false, "INVALID_REQUEST"},
      // Repeats inside a repeated key's value, and the keys after it.
      {head + R"("request_id":"dup-inside","params":{},"params":{"x":{"y":1,"y":2,"z":3}},"w":1})", "dup-inside", false,
       "INVALID_REQUEST"},
      {head + R"("request_id":"long","params":{"x":")" + std::string(17 * 1024 * 1024, 'a') + "\"}}", "", false,
       "INVALID_REQUEST"},
      {"not json", "", false, "INVALID_REQUEST"},
      {head + R"("request_id":"last"})", "last", true, nullptr},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  auto run = run_program(input);
  EXPECT_TRUE(run.success);
  ASSERT_EQ(run.replies.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(run.replies[i]["request_id"], cases[i].request_id);
    EXPECT_EQ(run.replies[i]["ok"], cases[i].ok);
    if (cases[i].code) {
      EXPECT_EQ(run.replies[i]["error"]["code"], cases[i].code);
    }
  }
}

}  // namespace
