// The grouping input read from a real project database filled with the rows
// a scan writes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>

#include <fmt/format.h>

#include "store/connection.hpp"
#include "grouping/input.hpp"
#include "support/inventory.hpp"
#include "support/temp_dir.hpp"

namespace {

using grouping::CaptureTime;
using grouping::DateTime;
using grouping::input::parse_capture_time;
using test_support::InventoryFile;

DateTime at(int64_t y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, uint32_t ns = 0) {
  return *DateTime::from_civil(y, mo, d, h, mi, s, ns);
}

TEST(GroupingInput, CaptureTimeForms) {
  struct Case {
    const char* source;
    const char* value;
    std::optional<CaptureTime> expected;
  };
  const auto local = [](DateTime t, std::optional<int32_t> o) { return CaptureTime::local(t, o); };
  const Case cases[] = {
      {"EXIF_ORIGINAL", "2021:07:04 10:30:00+02:00", local(at(2021, 7, 4, 10, 30, 0), 120)},
      {"EXIF_ORIGINAL", "2021:07:04 10:30:00+0200", local(at(2021, 7, 4, 10, 30, 0), 120)},
      {"EXIF_ORIGINAL", "  2021:07:04 10:30:00-03:30 ", local(at(2021, 7, 4, 10, 30, 0), -210)},
      {"EXIF_DATETIME", "2021:07:04 10:30:00", local(at(2021, 7, 4, 10, 30, 0), std::nullopt)},
      {"SOMETHING_ELSE", "2021:07:04 10:30:00", local(at(2021, 7, 4, 10, 30, 0), std::nullopt)},
      {"EXIF_ORIGINAL", "1989:12:31 23:59:59", std::nullopt},
      {"EXIF_ORIGINAL", "1990:01:01 00:00:00", local(at(1990, 1, 1, 0, 0, 0), std::nullopt)},
      {"EXIF_ORIGINAL", "2021:02:30 10:30:00", std::nullopt},
      {"EXIF_ORIGINAL", "2021:07:04 24:00:00", std::nullopt},
      {"EXIF_ORIGINAL", "2021-07-04T10:30:00+02:00", std::nullopt},
      {"EXIF_ORIGINAL", "2021:07:04 10:30:00 junk", std::nullopt},
      {"EXIF_ORIGINAL", "", std::nullopt},
      {"QUICKTIME_CREATED", "2021-07-04T08:30:00Z", CaptureTime::utc(at(2021, 7, 4, 8, 30, 0))},
      {"QUICKTIME_LOCAL", "2021-07-04T08:30:00Z", local(at(2021, 7, 4, 8, 30, 0), 0)},
      {"QUICKTIME_CREATED", "2021-07-04T10:30:00+0200", local(at(2021, 7, 4, 10, 30, 0), 120)},
      {"QUICKTIME_CREATED", "2021-07-04T10:30:00+02:00", local(at(2021, 7, 4, 10, 30, 0), 120)},
      {"QUICKTIME_CREATED", "2021-07-04T10:30:00.250-0330", local(at(2021, 7, 4, 10, 30, 0, 250'000'000), -210)},
      {"QUICKTIME_CREATED", "2021-07-04T08:30:00.5+00:00", CaptureTime::utc(at(2021, 7, 4, 8, 30, 0, 500'000'000))},
      {"QUICKTIME_CREATED", "2021-07-04 08:30:00", CaptureTime::utc(at(2021, 7, 4, 8, 30, 0))},
      {"QUICKTIME_LOCAL", "2021-07-04 08:30:00", CaptureTime::utc(at(2021, 7, 4, 8, 30, 0))},
      {"QUICKTIME_CREATED", "1989-12-31T23:00:00Z", std::nullopt},
      // Local to the offset: the date before 1990 decides, not the UTC one.
      {"QUICKTIME_CREATED", "1989-12-31T23:30:00-01:00", std::nullopt},
      {"QUICKTIME_CREATED", "2021:07:04 10:30:00", std::nullopt},
      {"QUICKTIME_CREATED", "2021-07-04T08:30:00+00:00:30", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_capture_time(c.source, c.value), c.expected) << c.source << " " << c.value;
}

TEST(GroupingInput, WhatsappSentFolder) {
  struct Case {
    const char* path;
    bool sent;
  };
  const Case cases[] = {
      {"WhatsApp/Media/WhatsApp Media/WhatsApp Images/Sent/IMG-20240101-WA0001.jpg", true},
      {"WhatsApp/Media/WhatsApp Media/WhatsApp Images/Sent", false},
      {"WhatsApp/Media/WhatsApp Media/WhatsApp Images/Sent/", true},  // an empty name still follows
      {"whatsapp media\\whatsapp images\\sent\\a.jpg", true},
      {"WHATSAPP MEDIA/WhatsApp Images/SENT/a.jpg", true},
      {"WhatsApp Media/WhatsApp Images/a.jpg", false},
      {"WhatsApp Media/WhatsApp Video/Sent/a.mp4", false},
      {"WhatsApp Images/Sent/a.jpg", false},
      {"x/WhatsApp Media/WhatsApp Images/Sentx/a.jpg", false},
  };
  for (const Case& c : cases) EXPECT_EQ(store::grouping_input::in_whatsapp_sent_folder(c.path), c.sent) << c.path;
}

// Two places 700 m apart and one far away.
constexpr std::string_view kPlaces =
    "C\tCZ\tCzechia\tEU\n"
    "P\t49.9990\t14.0000\tSouthtown\tCZ\t\n"
    "P\t50.0060\t14.0000\tNorthtown\tCZ\t\n"
    "P\t48.0000\t16.0000\tFarville\tCZ\t\n";

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    conn = store::connect(dir.path() / "project").value();
    inventory.add_root("root", "/library");
    inventory.add_root("other", "/elsewhere");
    places = places::Places::parse(kPlaces).value();
  }
  void add(InventoryFile f) { inventory.add("root", f); }
  grouping::input::SourceItems load() {
    auto r = grouping::input::load(conn, "root", places);
    EXPECT_TRUE(r) << r.error();
    return r ? std::move(*r) : grouping::input::SourceItems{};
  }
  static const grouping::Item* find(const grouping::input::SourceItems& s, std::string_view id) {
    for (const auto& i : s.items)
      if (i.id == id) return &i;
    return nullptr;
  }
  void set_settings(const char* json) {
    ASSERT_TRUE(conn.execute("INSERT INTO sort_settings(id,settings_json) VALUES(1,?1) ON CONFLICT(id) DO UPDATE "
                             "SET settings_json=excluded.settings_json",
                             {std::string(json)}));
  }

  test_support::TempDir dir;
  common::sqlite::Connection conn;
  test_support::Inventory inventory{conn};
  places::Places places;
};

TEST_F(Load, OutputFolderFilesAndCompanionFilesMakeTheItems) {
  add({.id = "f1", .relative_path = "NORVALE/2019/a.jpg"});
  add({.id = "f2", .relative_path = "photos/norvale/a.jpg"});
  add({.id = "f3", .relative_path = "photos/NORVALE"});
  add({.id = "f4", .relative_path = "NORVALEX/a.jpg"});
  // JPEG (primary) and RAW.
  add({.id = "j1", .relative_path = "trip/IMG_1.JPG", .asset_group = "a-pair"});
  add({.id = "r1", .relative_path = "trip/IMG_1.CR2", .media_kind = "RAW", .asset_group = "a-pair", .role = "RAW"});
  // No primary role: the path first in bytes stands for the asset.
  add({.id = "j2", .relative_path = "trip/IMG_2.JPG", .asset_group = "a-raw", .role = "AUXILIARY"});
  add({.id = "r2", .relative_path = "trip/IMG_2.CR2", .media_kind = "RAW", .asset_group = "a-raw",
       .role = "AUXILIARY"});
  // A sidecar and an audio file: nothing to show.
  add({.id = "s1", .relative_path = "notes/a.xmp", .media_kind = "SIDECAR", .asset_group = "a-none",
       .role = "SIDECAR"});
  add({.id = "s2", .relative_path = "notes/a.m4a", .media_kind = "AUDIO", .asset_group = "a-none",
       .role = "AUXILIARY"});
  // The RAW already moved into the output folder.
  add({.id = "j3", .relative_path = "trip/IMG_3.JPG", .asset_group = "a-half"});
  add({.id = "r3", .relative_path = "NORVALE/x/IMG_3.CR2", .media_kind = "RAW", .asset_group = "a-half",
       .role = "RAW"});
  // Both files moved.
  add({.id = "j4", .relative_path = "NORVALE/x/IMG_4.JPG", .asset_group = "a-gone"});
  add({.id = "r4", .relative_path = "NORVALE/x/IMG_4.CR2", .media_kind = "RAW", .asset_group = "a-gone",
       .role = "RAW"});
  // Unreadable metadata on the representative; a live photo's video.
  add({.id = "e1", .relative_path = "bad/e.jpg", .metadata_status = "ERROR", .asset_group = "a-error"});
  add({.id = "e2", .relative_path = "bad/e.xmp", .media_kind = "SIDECAR", .asset_group = "a-error", .role = "SIDECAR"});
  add({.id = "v1", .relative_path = "clip.mov", .media_kind = "VIDEO"});
  add({.id = "shot", .relative_path = "Screenshot 1.png", .content_category = "SCREENSHOT"});
  add({.id = "gone", .relative_path = "gone.jpg", .missing = true});
  inventory.add("other", {.id = "elsewhere", .relative_path = "a.jpg"});

  const auto s = load();
  std::vector<std::string> ids;
  for (const auto& i : s.items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a-half", "a-pair", "a-raw", "f3", "f4", "shot", "v1"}));
  EXPECT_EQ(s.skipped_without_media, 2u);
  EXPECT_EQ(s.skipped_metadata_errors, 2u);

  const auto* pair = find(s, "a-pair");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->path, "trip/IMG_1.JPG");
  EXPECT_EQ(pair->kind, grouping::MediaKind::Photo);
  EXPECT_EQ(pair->file_count, 2u);
  EXPECT_TRUE(pair->has_raw);
  EXPECT_FALSE(pair->raw_only);

  const auto* raw = find(s, "a-raw");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->path, "trip/IMG_2.CR2");
  EXPECT_TRUE(raw->raw_only);

  const auto* half = find(s, "a-half");
  ASSERT_TRUE(half);
  EXPECT_EQ(half->file_count, 1u);
  EXPECT_FALSE(half->has_raw);

  EXPECT_EQ(find(s, "v1")->kind, grouping::MediaKind::Video);
  EXPECT_TRUE(find(s, "shot")->screenshot);
  EXPECT_FALSE(find(s, "f3")->screenshot);
}

TEST_F(Load, BestCaptureTimeByEvidenceRank) {
  const std::string exif = "2021:07:04 10:30:00";
  auto t = [](const char* source, const char* value, const char* strength = "STRONG") {
    return test_support::CaptureRow{source, value, strength};
  };
  // EXIF_DIGITIZED on the second file beats EXIF_DATETIME on the first.
  add({.id = "a1", .relative_path = "a/1.jpg", .times = {t("EXIF_DATETIME", "2020:01:01 01:00:00")},
       .asset_group = "a"});
  add({.id = "a2", .relative_path = "a/2.mov", .media_kind = "VIDEO",
       .times = {t("EXIF_DIGITIZED", "2020:01:02 02:00:00")}, .asset_group = "a", .role = "VIDEO_COMPONENT"});
  // EXIF_ORIGINAL on both: the first file in file order (the primary one,
  // though its path sorts last) wins; within one file the first row read.
  add({.id = "b1", .relative_path = "b/1.jpg", .times = {t("EXIF_ORIGINAL", "2020:02:01 01:00:00")},
       .asset_group = "b", .role = "AUXILIARY"});
  add({.id = "b2", .relative_path = "b/2.jpg",
       .times = {t("EXIF_ORIGINAL", "2020:02:02 02:00:00"), t("EXIF_ORIGINAL", "2020:02:03 03:00:00")},
       .asset_group = "b"});
  // A weak file-name date is ignored; a medium one counts with rank 5, above
  // EXIF_DATETIME; an unparsable better source is passed over.
  add({.id = "c", .relative_path = "c.jpg",
       .times = {t("FILENAME_DATETIME", "2020:03:01 01:00:00", "WEAK"), t("EXIF_DATETIME", "2020:03:02 02:00:00"),
                 t("EXIF_ORIGINAL", "not a date")}});
  add({.id = "d", .relative_path = "d.jpg",
       .times = {t("EXIF_DATETIME", "2020:04:02 02:00:00"), t("FILENAME_DATE", "2020:04:01 00:00:00", "MEDIUM")}});
  add({.id = "e", .relative_path = "e.jpg", .times = {t("UNKNOWN_SOURCE", "2020:05:01 00:00:00")}});
  add({.id = "f", .relative_path = "f.mov", .media_kind = "VIDEO",
       .times = {t("QUICKTIME_CREATED", "2020-06-01T10:00:00Z")}});

  const auto s = load();
  auto time_of = [&](const char* id) { return find(s, id)->time; };
  EXPECT_EQ(time_of("a"), CaptureTime::local(at(2020, 1, 2, 2, 0, 0)));
  EXPECT_EQ(time_of("b"), CaptureTime::local(at(2020, 2, 2, 2, 0, 0)));
  EXPECT_EQ(time_of("c"), CaptureTime::local(at(2020, 3, 2, 2, 0, 0)));
  EXPECT_EQ(time_of("d"), CaptureTime::local(at(2020, 4, 1, 0, 0, 0)));
  EXPECT_EQ(time_of("e"), std::nullopt);
  EXPECT_EQ(time_of("f"), CaptureTime::utc(at(2020, 6, 1, 10, 0, 0)));
}

TEST_F(Load, PositionsPlacesAndDevices) {
  add({.id = "p00", .relative_path = "p00.jpg", .geo = std::pair{0.0, 0.0}});
  add({.id = "p91", .relative_path = "p91.jpg", .geo = std::pair{91.0, 10.0}});
  add({.id = "p181", .relative_path = "p181.jpg", .geo = std::pair{10.0, 181.0}});
  add({.id = "ptiny", .relative_path = "ptiny.jpg", .geo = std::pair{0.0, 0.0001}});
  // The primary file has no position, the second one does; the third's is not used.
  add({.id = "g1", .relative_path = "g/1.jpg", .asset_group = "g"});
  add({.id = "g2", .relative_path = "g/2.jpg", .geo = std::pair{48.0, 16.0}, .asset_group = "g", .role = "RAW"});
  add({.id = "g3", .relative_path = "g/3.jpg", .geo = std::pair{50.0, 14.0}, .asset_group = "g", .role = "RAW"});
  // 390 m apart, both in the square (5000, 1400): the second takes the place
  // found for the first although Northtown is nearer to it.
  add({.id = "near1", .relative_path = "n1.jpg", .geo = std::pair{50.0010, 14.0}});
  add({.id = "near2", .relative_path = "n2.jpg", .geo = std::pair{50.0045, 14.0}});
  // Devices: the first file in file order with a make or a model.
  add({.id = "k1", .relative_path = "k/1.jpg", .asset_group = "k"});
  add({.id = "k2", .relative_path = "k/2.jpg", .model = std::string("EOS R5"), .asset_group = "k", .role = "RAW"});
  add({.id = "k3", .relative_path = "k/3.jpg", .make = std::string("Nikon"), .model = std::string("Z 6"),
       .asset_group = "k", .role = "RAW"});
  add({.id = "w", .relative_path = "Phone/WhatsApp Images/IMG-20240101-WA0001.jpg"});
  add({.id = "o", .relative_path = "DSC_0001.jpg"});
  add({.id = "i", .relative_path = "i.jpg", .make = std::string("Apple"), .model = std::string("iPhone 12")});

  const auto s = load();
  for (const char* id : {"p00", "p91", "p181"}) {
    EXPECT_EQ(find(s, id)->gps, std::nullopt) << id;
    EXPECT_EQ(find(s, id)->place, std::nullopt) << id;
  }
  EXPECT_EQ(find(s, "ptiny")->gps, (grouping::Position{0.0, 0.0001}));
  EXPECT_EQ(find(s, "ptiny")->place, std::nullopt);  // nothing within reach
  EXPECT_EQ(find(s, "g")->gps, (grouping::Position{48.0, 16.0}));
  EXPECT_EQ(find(s, "g")->place, 2u);
  EXPECT_EQ(places.nearest(50.0045, 14.0), 1u);
  EXPECT_EQ(find(s, "near1")->place, 0u);
  EXPECT_EQ(find(s, "near2")->place, 0u);

  EXPECT_EQ(find(s, "k")->device, "EOS R5");
  EXPECT_EQ(find(s, "w")->device, "WhatsApp");
  EXPECT_EQ(find(s, "w")->origin, grouping::MediaOrigin::WhatsApp);
  EXPECT_EQ(find(s, "o")->device, "Other device");
  EXPECT_EQ(find(s, "o")->origin, grouping::MediaOrigin::Unknown);
  EXPECT_EQ(find(s, "i")->device, "iPhone 12");
}

// The files of an asset stored in the reverse of their path order: what
// path order decides (the representative, the time between equal ranks, the
// position, the device) follows the paths, not the order they were added.
TEST_F(Load, AnAssetsFilesCountInPathOrderWhateverOrderTheyWereStoredIn) {
  auto t = [](const char* value) { return test_support::CaptureRow{"EXIF_ORIGINAL", value}; };
  add({.id = "z", .relative_path = "z.jpg"});
  add({.id = "x3",
       .relative_path = "x/3.jpg",
       .make = std::string("Nikon"),
       .model = std::string("Z 6"),
       .times = {t("2020:03:03 03:00:00")},
       .geo = std::pair{50.0, 14.0},
       .asset_group = "x",
       .role = "AUXILIARY"});
  add({.id = "x2",
       .relative_path = "x/2.jpg",
       .model = std::string("EOS R5"),
       .times = {t("2020:02:02 02:00:00")},
       .geo = std::pair{48.0, 16.0},
       .asset_group = "x",
       .role = "AUXILIARY"});
  add({.id = "x1", .relative_path = "x/1.mov", .media_kind = "VIDEO", .asset_group = "x", .role = "AUXILIARY"});
  add({.id = "a", .relative_path = "a.jpg"});

  const auto s = load();
  std::vector<std::string> ids;
  for (const auto& i : s.items) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "x", "z"}));
  const auto* x = find(s, "x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->path, "x/1.mov");
  EXPECT_EQ(x->kind, grouping::MediaKind::Video);
  EXPECT_EQ(x->time, CaptureTime::local(at(2020, 2, 2, 2, 0, 0)));
  EXPECT_EQ(x->gps, (grouping::Position{48.0, 16.0}));
  EXPECT_EQ(x->device, "EOS R5");
  EXPECT_EQ(x->file_count, 3u);
}

// A camera's label is worked out once per make and model read, except
// where neither text is left once cleaned and the path decides; an input
// served again gives what its read gave, whatever its callers did to theirs.
TEST_F(Load, CamerasAreLabelledAsEachItemWouldBeAndServedLoadsMatchTheRead) {
  const std::string long_id(40, 'q');
  struct Case {
    std::string id, path;
    std::optional<std::string> make, model;
    std::string device;
  };
  const std::vector<Case> cases{
      {"c1", "DCIM/c1.jpg", "Canon", "Canon EOS R5", "Canon EOS R5"},
      {"c2", "DCIM/c2.jpg", "Canon", "Canon EOS R5", "Canon EOS R5"},
      {"m1", "DCIM/m1.jpg", "a", std::nullopt, "A"},
      {"m2", "DCIM/m2.jpg", std::nullopt, "a", "a"},
      {"m3", "DCIM/m3.jpg", "ab", "c", "Ab c"},
      {"m4", "DCIM/m4.jpg", "a", "bc", "A bc"},
      {"m5", "DCIM/m5.jpg", std::string("a\0", 2), std::nullopt, "A"},
      {"w1", "Media/WhatsApp Images/w1.jpg", "   ", "", "WhatsApp"},
      {"w2", "DCIM/w2.jpg", "   ", "", "Other device"},
      {"w3", "Media/WhatsApp Images/w3.jpg", std::nullopt, std::nullopt, "WhatsApp"},
      {"c3", "DCIM/c3.jpg", "Canon", "Canon EOS R5", "Canon EOS R5"},
      {"c4", "DCIM/c4.jpg", "Canon", "EOS R6", "Canon EOS R6"},
      {long_id, "Camera Roll/2024/" + long_id + ".jpg", "m", std::nullopt, "M"},
  };
  for (const Case& c : cases) add({.id = c.id, .relative_path = c.path, .make = c.make, .model = c.model});
  // An asset whose only named file names nothing once cleaned: the
  // representative's path decides, not that file's.
  add({.id = "p1", .relative_path = "DCIM/p.jpg", .asset_group = "p", .role = "PRIMARY"});
  add({.id = "p2",
       .relative_path = "WhatsApp/p.mov",
       .media_kind = "VIDEO",
       .make = std::string(" "),
       .asset_group = "p",
       .role = "AUXILIARY"});

  auto read = load();
  ASSERT_EQ(read.items.size(), cases.size() + 1);
  const auto* p = find(read, "p");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->device, "Other device");
  EXPECT_EQ(p->origin, grouping::MediaOrigin::WhatsApp);
  for (const Case& c : cases) {
    const auto* item = find(read, c.id);
    ASSERT_TRUE(item) << c.id;
    EXPECT_EQ(item->device, c.device) << c.id;
    EXPECT_EQ(item->path, c.path) << c.id;
  }
  auto served = load();
  EXPECT_EQ(served.items, read.items);
  for (auto& item : served.items) {
    item.device = "changed";
    item.id += "x";
  }
  served.items.pop_back();
  EXPECT_EQ(load().items, read.items);
}

// Items come in the byte order of their ids whatever the order their files
// were stored in: one id the start of another, long shared beginnings, bytes
// above 0x7F (after every ASCII byte), a group id among file ids.
TEST_F(Load, ItemsComeInTheByteOrderOfTheirIds) {
  const std::vector<std::string> ids{"abcdefgh", "abcdefgh0", "abcdefgh1", "abcdefghi", "abcdefg",
                                     "f1",       "f10",       "f2",        "z",         "\xc3\xa9t\xc3\xa9",
                                     "\x7f",     "A",         "abcdefgi",  "a\xc3\xa9"};
  for (size_t i = 0; i < ids.size(); ++i) add({.id = ids[i], .relative_path = "p" + std::to_string(i) + ".jpg"});
  add({.id = "m1", .relative_path = "q/1.jpg", .asset_group = "abcdefgh00"});
  add({.id = "m2",
       .relative_path = "q/2.mov",
       .media_kind = "VIDEO",
       .asset_group = "abcdefgh00",
       .role = "VIDEO_COMPONENT"});

  std::vector<std::string> expected = ids;
  expected.push_back("abcdefgh00");
  std::ranges::sort(expected);
  std::vector<std::string> got;
  for (const auto& i : load().items) got.push_back(i.id);
  EXPECT_EQ(got, expected);
}

// Times, positions and asset members are stored in whatever order the scans
// wrote them: backwards, ahead of their files' order, among another root's
// rows (whose unreadable values are not this root's concern). Each still
// reaches its own file, as when the files are stored the other way round.
TEST_F(Load, EvidenceStoredInAnyOrderReachesItsOwnFile) {
  constexpr int kFiles = 1500;  // more than are looked through ahead of the last file found
  const auto id_of = [](int i) { return fmt::format("f{:04}", i); };
  auto tx = common::sqlite::Transaction::immediate(conn);
  ASSERT_TRUE(tx);
  for (int i = 0; i < kFiles; ++i) add({.id = id_of(i), .relative_path = fmt::format("d/{:04}.jpg", i)});
  for (int i = 0; i < 40; ++i)
    inventory.add("other", {.id = fmt::format("o{:02}", i), .relative_path = fmt::format("o/{:02}.jpg", i)});

  std::vector<int> order;  // the first half in order, the second backwards
  for (int i = 0; i < kFiles / 2; ++i) order.push_back(i);
  for (int i = kFiles - 1; i >= kFiles / 2; --i) order.push_back(i);
  const auto time_of = [](int i) {
    return fmt::format("2021:03:{:02} {:02}:{:02}:00", i % 28 + 1, i / 60 % 24, i % 60);
  };
  const auto run = [&](std::string_view sql, std::vector<common::sqlite::Param> params) {
    ASSERT_TRUE(conn.execute(sql, std::move(params)));
  };
  for (int i = 0; i < kFiles; i += 10)
    run("INSERT INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,last_resolved_token) "
        "VALUES(?1,?2,'PAIR',1.0,'same name','t')",
        {fmt::format("g{:04}", i / 10), id_of(i)});
  run("INSERT INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,last_resolved_token) "
      "VALUES('og','o00','PAIR',1.0,'same name','t')",
      {});
  int rows = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    const int i = order[k];
    if (k % 7 == 0) {  // another root's file, with a role and a time no reader knows
      const std::string other = fmt::format("o{:02}", k / 7 % 40);
      run("INSERT INTO capture_time_evidence(id,media_file_id,source,value_utc_or_local,raw_value,timezone_known,"
          "strength) VALUES(?1,?2,'EXIF_ORIGINAL','soon','soon',0,'STRONG')",
          {"t" + std::to_string(++rows), other});
      if (k / 7 < 40)
        run("INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES('og',?1,'SOMETIMES')", {other});
    }
    run("INSERT INTO capture_time_evidence(id,media_file_id,source,value_utc_or_local,raw_value,timezone_known,"
        "strength) VALUES(?1,?2,'EXIF_ORIGINAL',?3,?3,0,'STRONG')",
        {"t" + std::to_string(++rows), id_of(i), time_of(i)});
    if (i % 3 == 0)
      run("INSERT INTO geo_evidence(media_file_id,latitude,longitude,source) VALUES(?1,?2,14.0,'EXIF')",
          {id_of(i), 48.0 + i / 1000.0});
    if (i % 10 < 2)  // files 10k and 10k + 1 are one asset, the first its primary file
      run("INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES(?1,?2,?3)",
          {fmt::format("g{:04}", i / 10), id_of(i), std::string(i % 10 == 0 ? "PRIMARY" : "RAW")});
  }
  ASSERT_TRUE(tx->commit());

  const auto s = load();
  ASSERT_EQ(s.items.size(), static_cast<size_t>(kFiles - kFiles / 10));
  for (int i = 0; i < kFiles; ++i) {
    if (i % 10 == 1) continue;  // the second file of an asset
    const std::string id = i % 10 == 0 ? fmt::format("g{:04}", i / 10) : id_of(i);
    const grouping::Item* item = find(s, id);
    ASSERT_TRUE(item) << id;
    EXPECT_EQ(item->file_count, i % 10 == 0 ? 2u : 1u) << id;
    EXPECT_EQ(item->path, fmt::format("d/{:04}.jpg", i)) << id;
    EXPECT_EQ(item->time, parse_capture_time("EXIF_ORIGINAL", time_of(i))) << id;
    // An asset's position is its first file's that has one.
    const auto position = [](int f) { return std::optional(grouping::Position{48.0 + f / 1000.0, 14.0}); };
    const bool pair = i % 10 == 0;
    EXPECT_EQ(item->gps, i % 3 == 0 ? position(i) : pair && (i + 1) % 3 == 0 ? position(i + 1) : std::nullopt) << id;
  }
}

// Rows far apart: each skips more files than lie near the last one found,
// some name another root's file, one lies behind. Every row still reaches
// its own file, however the files were found.
TEST_F(Load, EvidenceFarApartReachesItsOwnFile) {
  constexpr int kFiles = 3000;
  const auto id_of = [](int i) { return fmt::format("f{:04}", i); };
  auto tx = common::sqlite::Transaction::immediate(conn);
  ASSERT_TRUE(tx);
  for (int i = 0; i < kFiles; ++i) add({.id = id_of(i), .relative_path = fmt::format("d/{:04}.jpg", i)});
  inventory.add("other", {.id = "o1", .relative_path = "o/1.jpg"});
  inventory.add("other", {.id = "o2", .relative_path = "o/2.jpg"});
  const std::vector<std::string> rows{id_of(0),    id_of(700),  id_of(1400), "o1",        id_of(2000),
                                      "o2",        id_of(2999), id_of(100),  id_of(1500)};
  for (size_t k = 0; k < rows.size(); ++k)
    ASSERT_TRUE(conn.execute("INSERT INTO geo_evidence(media_file_id,latitude,longitude,source) VALUES(?1,?2,14.0,'EXIF')",
                             {rows[k], 48.0 + static_cast<double>(k) / 100}));
  ASSERT_TRUE(tx->commit());

  const auto s = load();
  ASSERT_EQ(s.items.size(), static_cast<size_t>(kFiles));
  for (int i = 0; i < kFiles; ++i) {
    const grouping::Item* item = find(s, id_of(i));
    ASSERT_TRUE(item) << i;
    const auto row = std::ranges::find(rows, id_of(i));
    const auto expected = row == rows.end() ? std::nullopt
                                            : std::optional(grouping::Position{
                                                  48.0 + static_cast<double>(row - rows.begin()) / 100, 14.0});
    EXPECT_EQ(item->gps, expected) << i;
  }
}

TEST_F(Load, WhatsappSentAssetsFollowTheSetting) {
  const std::string sent = "Phone/WhatsApp Media/WhatsApp Images/Sent/IMG-20240101-WA0001.jpg";
  add({.id = "s1", .relative_path = sent, .asset_group = "s"});
  add({.id = "s2", .relative_path = "Phone/edits/IMG-20240101-WA0001.CR2", .media_kind = "RAW", .asset_group = "s",
       .role = "RAW"});
  add({.id = "kept", .relative_path = "Phone/WhatsApp Media/WhatsApp Images/IMG-20240102-WA0001.jpg"});

  struct Case {
    const char* settings;  // none: no row
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {nullptr, {"kept"}},
      {"{}", {"kept"}},
      {R"({"excludeWhatsappSent":true})", {"kept"}},
      {R"({"excludeWhatsappSent":false})", {"kept", "s"}},
  };
  for (const Case& c : cases) {
    if (c.settings) set_settings(c.settings);
    const auto s = load();
    std::vector<std::string> ids;
    for (const auto& i : s.items) ids.push_back(i.id);
    EXPECT_EQ(ids, c.ids) << (c.settings ? c.settings : "no row");
    EXPECT_EQ(s.skipped_without_media + s.skipped_metadata_errors, 0u);
  }
}

TEST_F(Load, DatabaseErrorsEndTheLoad) {
  ASSERT_TRUE(conn.exec("DROP TABLE geo_evidence"));
  auto r = grouping::input::load(conn, "root", places);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such table: geo_evidence");
}

TEST_F(Load, AnUnknownMemberRoleEndsTheLoad) {
  add({.id = "a", .relative_path = "a.jpg"});
  add({.id = "b", .relative_path = "a.xmp"});
  ASSERT_TRUE(
      conn.exec("INSERT INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,last_resolved_token) "
                "VALUES('ab','a','SIDECAR_GROUP',0.98,'SAME_STEM_XMP','t');"
                "INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES"
                "('ab','a','PRIMARY'),('ab','b','COMPANION');"));
  auto r = grouping::input::load(conn, "root", places);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "An asset group in project.sqlite holds an unknown member role: COMPANION");
}

TEST(GroupingInputLoad, ANullOrAnUnknownWordWhereTextIsExpectedEndsTheLoad) {
  // A database whose tables do not enforce the inventory's NOT NULL columns.
  test_support::TempDir dir;
  auto conn = common::sqlite::Connection::open((dir.path() / "loose.sqlite").string()).value();
  ASSERT_TRUE(conn.exec(
      "CREATE TABLE sort_settings(id INTEGER PRIMARY KEY, settings_json TEXT);"
      "CREATE TABLE media_files(id TEXT, root_id TEXT, relative_path TEXT, media_kind TEXT, content_category TEXT,"
      " metadata_status TEXT, camera_make TEXT, camera_model TEXT, missing INTEGER);"
      "CREATE TABLE asset_group_members(asset_group_id TEXT, media_file_id TEXT, role TEXT);"
      "CREATE TABLE capture_time_evidence(media_file_id TEXT, source TEXT, value_utc_or_local TEXT, strength TEXT);"
      "CREATE TABLE geo_evidence(media_file_id TEXT, latitude REAL, longitude REAL);"
      "INSERT INTO media_files VALUES('a','root','a.jpg','PHOTO','GALLERY','EXTRACTED',NULL,NULL,0);"
      "INSERT INTO geo_evidence VALUES('a',NULL,14.0);"));
  auto r = grouping::input::load(conn, "root", places::Places{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid column type Null at index: 1, name: latitude");

  ASSERT_TRUE(conn.exec("DELETE FROM geo_evidence; UPDATE media_files SET metadata_status=NULL"));
  r = grouping::input::load(conn, "root", places::Places{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid column type Null at index: 4, name: metadata_status");

  ASSERT_TRUE(conn.exec("UPDATE media_files SET metadata_status='EXTRACTED', content_category='PHOTOS'"));
  r = grouping::input::load(conn, "root", places::Places{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A file in project.sqlite holds an unknown content category: PHOTOS");
}

}  // namespace

namespace {

// What a load gives, in short: each item's id, time, position and place.
std::string summary(const grouping::input::SourceItems& s) {
  std::string out;
  for (const auto& i : s.items) {
    out += i.id;
    if (i.time) out += " t" + std::to_string(i.time->time.date.day());
    if (i.gps) out += " g" + std::to_string(static_cast<int>(i.gps->latitude));
    out += "; ";
  }
  return out;
}

}  // namespace

// A load is served again while nothing it reads has changed; every change
// made after it, through any connection, reaches the next load.
TEST_F(Load, EveryChangeAfterALoadReachesTheNextOne) {
  auto t = [](const char* value) { return test_support::CaptureRow{"EXIF_ORIGINAL", value}; };
  add({.id = "a", .relative_path = "a.jpg", .times = {t("2021:07:04 10:00:00")}});
  add({.id = "b", .relative_path = "b.jpg", .geo = std::pair{48.0, 16.0}});
  add({.id = "c", .relative_path = "Phone/WhatsApp Media/WhatsApp Images/Sent/c.jpg"});
  EXPECT_EQ(summary(load()), "a t4; b g48; ");
  EXPECT_EQ(summary(load()), "a t4; b g48; ");

  auto other = store::connect(dir.path() / "project").value();
  test_support::Inventory more{other};
  struct Case {
    const char* what;
    std::function<void()> change;
    const char* then;
  };
  const Case cases[] = {
      {"a new file", [&] { more.add("root", {.id = "d", .relative_path = "d.jpg"}); }, "a t4; b g48; d; "},
      {"a capture time read again",
       [&] { ASSERT_TRUE(other.execute("UPDATE capture_time_evidence SET value_utc_or_local='2021:07:09 10:00:00'")); },
       "a t9; b g48; d; "},
      {"a position found",
       [&] {
         ASSERT_TRUE(
             other.execute("INSERT INTO geo_evidence(media_file_id,latitude,longitude,source) "
                           "VALUES('d',50,14,'EXIF')"));
       },
       "a t9; b g48; d g50; "},
      {"two files made one asset",
       [&] {
         ASSERT_TRUE(
             other.exec("INSERT INTO asset_groups(id,primary_media_file_id,asset_type,confidence,reason,"
                        "last_resolved_token) VALUES('ab','a','PAIR',1.0,'same name','t');"
                        "INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES"
                        "('ab','a','PRIMARY'),('ab','b','AUXILIARY');"));
       },
       "ab t9 g48; d g50; "},
      {"a file gone missing", [&] { ASSERT_TRUE(other.execute("UPDATE media_files SET missing=1 WHERE id='d'")); },
       "ab t9 g48; "},
      {"WhatsApp's sent copies let in", [&] { set_settings(R"({"excludeWhatsappSent":false})"); }, "ab t9 g48; c; "},
      {"and left out again", [&] { set_settings(R"({"excludeWhatsappSent":true})"); }, "ab t9 g48; "},
  };
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(summary(load()), c.then) << c.what;
  }

  // A load while another connection's change is uncommitted reads what is
  // committed, and is not served once the change is.
  auto tx = common::sqlite::Transaction::immediate(other);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(other.execute("UPDATE media_files SET missing=1 WHERE id='b'"));
  EXPECT_EQ(summary(load()), "ab t9 g48; ");
  ASSERT_TRUE(tx->commit());
  EXPECT_EQ(summary(load()), "ab t9; ");
}

// The thumbnail worker writes media_files all through a review; a write
// that changes none of the columns the input reads keeps the kept input, and
// the first that changes one of them drops it.
TEST_F(Load, OnlyAWriteToAColumnReadDropsTheKeptInput) {
  add({.id = "a", .relative_path = "a.jpg"});
  add({.id = "b", .relative_path = "b.jpg"});
  EXPECT_EQ(summary(load()), "a; b; ");
  // Changed where no watch can see it (as another program would): a load
  // that still shows "a" is the kept input.
  {
    sqlite3* unwatched = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "project" / "project.sqlite").c_str(), &unwatched), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(unwatched, "UPDATE media_files SET missing=1 WHERE id='a'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(unwatched);
  }
  auto other = store::connect(dir.path() / "project").value();
  struct Case {
    const char* what;
    const char* sql;
    const char* then;
  };
  const Case cases[] = {
      {"a thumbnail made", "UPDATE media_files SET thumbnail_status='READY', thumbnail_priority=0 WHERE id='b'",
       "a; b; "},
      {"a thumbnail asked for first", "UPDATE media_files SET thumbnail_priority=1 WHERE id='a'", "a; b; "},
      {"a column read written with its own value", "UPDATE media_files SET camera_make=camera_make", "a; b; "},
      {"a camera read", "UPDATE media_files SET camera_make='Fuji' WHERE id='b'", "b; "},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(other.execute(c.sql)) << c.what;
    EXPECT_EQ(summary(load()), c.then) << c.what;
  }
}

// A read transaction sees the inventory as it was at its first read: what it
// loads is not the inventory of now and must not be served to anyone else.
TEST_F(Load, ALoadThroughAnOlderSnapshotIsNotKept) {
  add({.id = "a", .relative_path = "a.jpg"});
  auto reader = store::connect(dir.path() / "project").value();
  auto tx = common::sqlite::Transaction::deferred(reader);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(reader.query_int("SELECT count(*) FROM media_files"));
  add({.id = "b", .relative_path = "b.jpg"});

  auto old = grouping::input::load(reader, "root", places);
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(summary(*old), "a; ");
  EXPECT_EQ(summary(load()), "a; b; ");
}
