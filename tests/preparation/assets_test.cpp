// Asset groups from inventory rows, and from a real tree walked with the
// real sidecar.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "platform/process.hpp"
#include "preparation/assets.hpp"
#include "preparation/thumbnails.hpp"
#include "scan_support.hpp"

namespace {

using scan_test::one;
using scan_test::rows;

// Each accepted form names the same instant, 08:30 UTC, so each expects the same seconds: 10:30 at
// +02:00 and 04:30 at -04:00 both come to 08:30 UTC. Fractional seconds are dropped rather than
// rounded, so the .750 case gives the same whole second.
TEST(AssetCaptureTimes, FormsThatParse) {
  struct Case {
    const char* text;
    std::optional<int64_t> seconds;
  };
  // The colon-dated form without an offset is expected to give the same seconds as 08:30Z, while
  // the dash form without an offset is refused. An offset without a colon, a day the month lacks,
  // a date alone and an empty text each give no time.
  const Case cases[] = {
      {"2021-07-04T08:30:00Z", 1625387400},
      {"2021-07-04T10:30:00+02:00", 1625387400},
      {"2021-07-04T10:30:00.750+02:00", 1625387400},
      {"2021-07-04 04:30:00-04:00", 1625387400},
      {"2021:07:04 10:30:00+02:00", 1625387400},
      {"2021:07:04 08:30:00", 1625387400},
      {"2021-07-04T08:30:00", std::nullopt},  // no offset in the RFC form
      {"2021:07:04 10:30:00+0200", std::nullopt},
      {"2021:02:30 10:30:00", std::nullopt},
      {"2021:07:04", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(preparation::assets::parse_capture_time(c.text), c.seconds) << c.text;
}

// One root whose folders each hold one case.
class AssetGroups : public ::testing::Test {
 protected:
  // The project each test writes into; it is built fresh for every test, so nothing carries over
  // between them.
  scan_test::Project p;
  // Every file the helper inserts goes under this root unless a test reassigns it, as the
  // reading-order test does to place files in a second root.
  std::string root = p.add_root("photos");
  // Counts inserted files, so each test's ids run m100, m101, … in insertion order and, while they
  // stay three digits, also sort as strings in that order.
  int next_ = 0;

  // A present file; `time` is stored as its one capture-time entry.
  std::string file(const std::string& relative, const char* kind, std::optional<std::string> time = std::nullopt,
                   std::optional<std::string> content = std::nullopt, int missing = 0) {
    // Queries below order groups by primary_media_file_id, so these ids decide that order as well
    // as naming the rows.
    std::string id = "m" + std::to_string(100 + next_++);
    // With no '/' in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes
    // the file name.
    std::string name = relative.substr(relative.rfind('/') + 1);
    // Without a dot, the whole name becomes the extension, by the same wrap of npos + 1 to 0.
    std::string ext = name.substr(name.rfind('.') + 1);
    // The stored extension is lower-cased, so "IMG_0001.HEIC" stores "heic" while the file name
    // keeps its case, as the case-mixing cases rely on.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Absolute and relative path take the same value; size, modification time, fingerprint and
    // last-seen are fixed filler. A missing content identifier is stored as NULL, not as an empty
    // text.
    auto r = p.conn().execute(
        "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
        "modified_ns,quick_fingerprint,last_seen_at,content_identifier,missing) "
        "VALUES(?1,?2,?3,?3,?4,?5,?6,1,1,'f','t',?7,?8)",
        {id, root, relative, name, ext, std::string(kind),
         content ? common::sqlite::Param(*content) : common::sqlite::Param(common::sqlite::Null{}), int64_t{missing}});
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    // The entry's id is the file id plus "-t", which later tests use to address this exact entry;
    // it is always a STRONG EXIF_ORIGINAL entry with a known time zone.
    if (time) {
      auto t = p.conn().execute(
          "INSERT INTO capture_time_evidence(id,media_file_id,source,value_utc_or_local,raw_value,timezone_known,"
          "strength) VALUES(?1,?2,'EXIF_ORIGINAL',?3,?3,1,'STRONG')",
          {id + "-t", id, *time});
      EXPECT_TRUE(t) << (t ? "" : t.error().message);
    }
    // Callers keep the id to update, mark missing or delete this file later.
    return id;
  }

  // Gives the number of groups the run reports, which the tests compare against their expected
  // group counts; on failure it records the error and gives 0.
  uint64_t resolve() {
    auto r = preparation::assets::resolve_groups(p.path());
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : 0;
  }

  // Regroups twice (the second finds its groups as decided), applies
  // `change`, regroups, and expects what a regrouping from scratch gives, as
  // `view` shows the groups; the change must be one a regrouping alters.
  template <class View>
  void expect_regrouped_as_from_scratch(const std::string& change, View view) {
    // The first run writes the groups and the second finds them as decided, so the change below
    // lands on the state a run leaves when it has nothing to do.
    resolve();
    resolve();
    ASSERT_TRUE(p.conn().exec(change));
    // Taken before regrouping, so that comparing it with the from-scratch view at the end proves
    // the change really alters the groups; otherwise the equality check would pass without testing
    // anything.
    auto changed = view();
    resolve();
    auto regrouped = view();
    // Clearing both tables leaves no stored group to reuse, so the next run groups from nothing
    // and gives the reference view.
    ASSERT_TRUE(p.conn().exec("DELETE FROM asset_group_members; DELETE FROM asset_groups"));
    resolve();
    auto from_scratch = view();
    EXPECT_EQ(regrouped, from_scratch);
    EXPECT_NE(changed, from_scratch);
  }

  // The groups of one folder: "TYPE REASON confidence: path ROLE, …", the
  // primary first, groups ordered by primary path.
  std::vector<std::string> groups(const std::string& folder) {
    // Each group becomes one string of its members as "path ROLE". role!='PRIMARY' is 0 for the
    // primary, so it sorts first and the others follow by path. Only primaries directly inside the
    // folder count: for folder "2023" and primary "2023/raw/a.xmp", the text after "2023/" is
    // "raw/a.xmp", which holds a '/', so that group is left out.
    return rows(p.conn(),
                "SELECT g.asset_type||' '||g.reason||' '||g.confidence||': '||"
                "(SELECT group_concat(x,', ') FROM (SELECT m.relative_path||' '||gm.role AS x FROM "
                "asset_group_members gm JOIN media_files m ON m.id=gm.media_file_id WHERE gm.asset_group_id=g.id "
                "ORDER BY gm.role!='PRIMARY', m.relative_path)) FROM asset_groups g JOIN media_files p "
                "ON p.id=g.primary_media_file_id WHERE p.relative_path LIKE ?1||'/%' AND "
                "instr(substr(p.relative_path,length(?1)+2),'/')=0 ORDER BY p.relative_path",
                {folder});
  }
};

// Each time is given relative to T0. T2 is two seconds later, T3 three seconds later in the dash
// form with Z, T6 six seconds later in the colon form without an offset, and HOUR one hour later.
constexpr const char* T0 = "2023:05:01 12:00:00+00:00";
constexpr const char* T2 = "2023:05:01 12:00:02+00:00";
constexpr const char* T3 = "2023-05-01T12:00:03Z";
constexpr const char* T6 = "2023:05:01 12:00:06";
constexpr const char* HOUR = "2023:05:01 13:00:00+00:00";

// Each folder holds one case, so every folder's groups can be checked on their own after a single
// run.
TEST_F(AssetGroups, CompanionFilesOfEveryKind) {
  // Same stem three seconds apart pairs as a Live Photo, while six seconds apart does not.
  file("live/IMG_0001.HEIC", "PHOTO", T0);
  file("live/IMG_0001.MOV", "VIDEO", T3);
  file("apart/IMG_0001.HEIC", "PHOTO", T0);
  file("apart/IMG_0001.MOV", "VIDEO", T6);
  // A video without any capture time does not pair, even on the same stem.
  file("untimed/IMG_0001.HEIC", "PHOTO", T0);
  file("untimed/IMG_0001.MOV", "VIDEO");
  // A shared content identifier pairs files across different stems and an hour apart. In "half"
  // only one side has an identifier, and that keeps two same-stem files with equal times apart.
  file("content/IMG_0001.HEIC", "PHOTO", T0, "ID-1");
  file("content/IMG_0009.MOV", "VIDEO", HOUR, "ID-1");
  file("half/IMG_0001.HEIC", "PHOTO", T0, "ID-2");
  file("half/IMG_0001.MOV", "VIDEO", T0);
  // The RAW and JPEG pair with the JPEG as primary, and the xmp of the same stem joins them as a
  // sidecar.
  file("raw/DSC_1.NEF", "RAW", T2);
  file("raw/DSC_1.JPG", "PHOTO", T0);
  file("raw/DSC_1.xmp", "SIDECAR");
  // Stems match without regard to case: IMG_1 and img_1 pair.
  file("case/IMG_1.jpg", "PHOTO", T0);
  file("case/img_1.CR2", "RAW", T2);
  // An AAE sidecar gives the reason SAME_STEM_SIDECAR and an xmp gives SAME_STEM_XMP; with both
  // present, the group takes SAME_STEM_SIDECAR.
  file("aae/IMG_5.JPG", "PHOTO");
  file("aae/IMG_5.AAE", "SIDECAR");
  file("xmp/IMG_5.JPG", "PHOTO");
  file("xmp/IMG_5.xmp", "SIDECAR");
  file("both/IMG_5.JPG", "PHOTO");
  file("both/IMG_5.xmp", "SIDECAR");
  file("both/IMG_5.AAE", "SIDECAR");
  // Two xmp files whose names differ only in case make the stem ambiguous, so all three files stay
  // single.
  file("twoxmp/IMG_6.JPG", "PHOTO");
  file("twoxmp/IMG_6.xmp", "SIDECAR");
  file("twoxmp/IMG_6.XMP", "SIDECAR");
  // Stems match only within one folder: the xmp one level down stays its own single group, as a
  // sidecar with no partner does.
  file("2023/a.jpg", "PHOTO");
  file("2023/raw/a.xmp", "SIDECAR");
  file("lone/photo.png", "PHOTO");
  // The missing NEF takes part in nothing, so its JPEG is left single although both share a time.
  file("gone/IMG_2.JPG", "PHOTO", T0);
  file("gone/IMG_2.NEF", "RAW", T0, std::nullopt, 1);
  resolve();

  std::map<std::string, std::vector<std::string>> expected = {
      {"live",
       {"LIVE_PHOTO COMPATIBLE_STEM_LIVE_PHOTO 0.92: live/IMG_0001.HEIC PRIMARY, live/IMG_0001.MOV VIDEO_COMPONENT"}},
      {"apart",
       {"SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: apart/IMG_0001.HEIC PRIMARY",
        "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: apart/IMG_0001.MOV PRIMARY"}},
      {"untimed",
       {"SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: untimed/IMG_0001.HEIC PRIMARY",
        "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: untimed/IMG_0001.MOV PRIMARY"}},
      {"content",
       {"LIVE_PHOTO COMPATIBLE_STEM_LIVE_PHOTO 0.92: content/IMG_0001.HEIC PRIMARY, content/IMG_0009.MOV "
        "VIDEO_COMPONENT"}},
      {"half",
       {"SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: half/IMG_0001.HEIC PRIMARY",
        "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: half/IMG_0001.MOV PRIMARY"}},
      {"raw", {"RAW_PAIR SAME_STEM_RAW_JPEG 0.98: raw/DSC_1.JPG PRIMARY, raw/DSC_1.NEF RAW, raw/DSC_1.xmp SIDECAR"}},
      {"case", {"RAW_PAIR SAME_STEM_RAW_JPEG 0.98: case/IMG_1.jpg PRIMARY, case/img_1.CR2 RAW"}},
      {"aae", {"SIDECAR_GROUP SAME_STEM_SIDECAR 0.98: aae/IMG_5.JPG PRIMARY, aae/IMG_5.AAE SIDECAR"}},
      {"xmp", {"SIDECAR_GROUP SAME_STEM_XMP 0.98: xmp/IMG_5.JPG PRIMARY, xmp/IMG_5.xmp SIDECAR"}},
      {"both",
       {"SIDECAR_GROUP SAME_STEM_SIDECAR 0.98: both/IMG_5.JPG PRIMARY, both/IMG_5.AAE SIDECAR, both/IMG_5.xmp "
        "SIDECAR"}},
      {"twoxmp",
       {"SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: twoxmp/IMG_6.JPG PRIMARY",
        "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: twoxmp/IMG_6.XMP PRIMARY",
        "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: twoxmp/IMG_6.xmp PRIMARY"}},
      {"2023", {"SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: 2023/a.jpg PRIMARY"}},
      {"2023/raw", {"SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: 2023/raw/a.xmp PRIMARY"}},
      {"lone", {"SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: lone/photo.png PRIMARY"}},
      {"gone", {"SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: gone/IMG_2.JPG PRIMARY"}},
  };
  // The member lists sort by path in byte order, so "IMG_6.XMP" comes before "IMG_6.xmp".
  for (const auto& [folder, want] : expected) EXPECT_EQ(groups(folder), want) << folder;
  // Every present file belongs to exactly one group; a missing one to none.
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM media_files m WHERE missing=0 AND (SELECT count(*) FROM "
                          "asset_group_members WHERE media_file_id=m.id)!=1"),
            "0");
  // A file marked missing must appear in no group at all, not even as a lone SINGLE.
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM asset_group_members gm JOIN media_files m ON m.id=gm.media_file_id "
                          "WHERE m.missing=1"),
            "0");
}

// Of several capture-time entries of a file the strongest counts, and of
// equal strength the first stored; a word outside the known strengths
// counts least. Here it decides whether a RAW and its JPEG are close enough
// in time to pair.
TEST_F(AssetGroups, TheStrongestFirstCaptureTimeOfAFileCounts) {
  // Each folder holds a JPEG at T0 and a NEF whose entries are stored in the listed order; the
  // entry that counts sets the NEF's time to T2, which pairs, or HOUR, which does not.
  struct Case {
    const char* folder;
    std::vector<std::pair<const char*, const char*>> raw_entries;  // strength, time; in the order stored
    bool paired;
  };
  // "medium-over-weak" puts the MEDIUM entry between two WEAK ones, so it wins by strength and not
  // by place. "unknown-least" shows that GUESSED loses even to WEAK.
  const Case cases[] = {
      {"weak-then-strong", {{"WEAK", HOUR}, {"STRONG", T2}}, true},
      {"strong-then-weak", {{"STRONG", HOUR}, {"WEAK", T2}}, false},
      {"equal-first-close", {{"STRONG", T2}, {"STRONG", HOUR}}, true},
      {"equal-first-far", {{"STRONG", HOUR}, {"STRONG", T2}}, false},
      {"medium-over-weak", {{"WEAK", HOUR}, {"MEDIUM", T2}, {"WEAK", HOUR}}, true},
      {"unknown-least", {{"GUESSED", T2}, {"WEAK", HOUR}}, false},
      {"unknown-alone", {{"GUESSED", T2}}, true},
  };
  // Entry ids run across all cases so that none repeats; each case's entries are inserted in list
  // order.
  int n = 0;
  for (const auto& c : cases) {
    file(std::string(c.folder) + "/DSC_1.JPG", "PHOTO", T0);
    // The NEF gets no time from the helper, so only the entries inserted below speak for it.
    std::string raw = file(std::string(c.folder) + "/DSC_1.NEF", "RAW");
    for (const auto& [strength, time] : c.raw_entries) {
      auto r = p.conn().execute(
          "INSERT INTO capture_time_evidence(id,media_file_id,source,value_utc_or_local,raw_value,timezone_known,"
          "strength) VALUES(?1,?2,'EXIF_ORIGINAL',?3,?3,1,?4)",
          {"e" + std::to_string(n++), raw, std::string(time), std::string(strength)});
      ASSERT_TRUE(r) << r.error().message;
    }
  }
  // A single run covers every case at once, since each case sits in its own folder.
  resolve();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string f = c.folder;
    const std::vector<std::string> paired{"RAW_PAIR SAME_STEM_RAW_JPEG 0.98: " + f + "/DSC_1.JPG PRIMARY, " + f +
                                          "/DSC_1.NEF RAW"};
    const std::vector<std::string> apart{"SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: " + f + "/DSC_1.JPG PRIMARY",
                                         "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: " + f + "/DSC_1.NEF PRIMARY"};
    EXPECT_EQ(groups(f), c.paired ? paired : apart);
  }
}

// In "one", HEIC and MOV share ID-7 and pair although an hour apart, and the AAE joins that group.
// In "two", ID-7 and ID-8 give the stem two content-keyed lists, so the AAE joins neither and
// stays single while the Live Photo still forms.
TEST_F(AssetGroups, SidecarJoinsTheOneContentKeyedListOfItsStem) {
  file("one/IMG_7.HEIC", "PHOTO", T0, "ID-7");
  file("one/IMG_7.MOV", "VIDEO", HOUR, "ID-7");
  file("one/IMG_7.AAE", "SIDECAR");
  file("two/IMG_7.HEIC", "PHOTO", T0, "ID-7");
  file("two/IMG_7.MOV", "VIDEO", T0, "ID-7");
  file("two/IMG_7.JPG", "PHOTO", T0, "ID-8");
  file("two/IMG_7.AAE", "SIDECAR");
  resolve();
  EXPECT_EQ(groups("one"), (std::vector<std::string>{"LIVE_PHOTO COMPATIBLE_STEM_LIVE_PHOTO 0.92: one/IMG_7.HEIC "
                                                     "PRIMARY, one/IMG_7.AAE SIDECAR, one/IMG_7.MOV VIDEO_COMPONENT"}));
  EXPECT_EQ(groups("two"),
            (std::vector<std::string>{
                "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: two/IMG_7.AAE PRIMARY",
                "LIVE_PHOTO COMPATIBLE_STEM_LIVE_PHOTO 0.92: two/IMG_7.HEIC PRIMARY, two/IMG_7.MOV VIDEO_COMPONENT",
                "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: two/IMG_7.JPG PRIMARY",
            }));
}

// Three files give two groups: the Live Photo pair and the lone JPEG.
TEST_F(AssetGroups, AGroupKeepsItsIdWhileItsPrimaryStays) {
  std::string heic = file("live/IMG_1.HEIC", "PHOTO", T0);
  std::string mov = file("live/IMG_1.MOV", "VIDEO", T2);
  std::string jpg = file("lone/a.jpg", "PHOTO");
  EXPECT_EQ(resolve(), 2u);
  // Rows come back with columns joined by '|', so each line starts with the group id, then the
  // primary and the token.
  auto ids = rows(p.conn(), "SELECT id,primary_media_file_id,last_resolved_token FROM asset_groups ORDER BY id");
  // DISTINCT yields a single value here only because one run stamps every group with the same
  // token.
  std::string first_token = one(p.conn(), "SELECT DISTINCT last_resolved_token FROM asset_groups");

  EXPECT_EQ(resolve(), 2u);
  auto again = rows(p.conn(), "SELECT id,primary_media_file_id FROM asset_groups ORDER BY id");
  ASSERT_EQ(again.size(), 2u);
  // The second run keeps every id with its primary, yet still stamps a new token.
  for (size_t i = 0; i < again.size(); ++i) EXPECT_TRUE(ids[i].starts_with(again[i] + "|")) << again[i];
  EXPECT_NE(one(p.conn(), "SELECT DISTINCT last_resolved_token FROM asset_groups"), first_token);

  std::string live_group = one(p.conn(), "SELECT id FROM asset_groups WHERE primary_media_file_id=?1", {heic});
  // With the MOV missing the Live Photo shrinks to a SINGLE under the same id, since its HEIC
  // stays primary; the lone JPEG's group goes, leaving one group.
  ASSERT_TRUE(p.conn().execute("UPDATE media_files SET missing=1 WHERE id IN (?1,?2)", {mov, jpg}));
  EXPECT_EQ(resolve(), 1u);
  EXPECT_EQ(rows(p.conn(), "SELECT id,asset_type FROM asset_groups"),
            (std::vector<std::string>{live_group + "|SINGLE"}));
}

// A regroup writes only the groups that changed; what it leaves must be what
// grouping the same files from nothing gives, member order included.
TEST_F(AssetGroups, ARegroupAfterChangesLeavesTheGroupsOfAFreshOne) {
  // The layout gives 8 groups: live, split, same and gains one each, join two singles, loses one
  // sidecar group, plus d.png.
  std::string heic = file("live/IMG_1.HEIC", "PHOTO", T0);
  std::string mov = file("live/IMG_1.MOV", "VIDEO", T2);
  std::string pair_jpg = file("split/DSC_1.JPG", "PHOTO", T0);
  std::string pair_nef = file("split/DSC_1.NEF", "RAW", T2);
  std::string apart_jpg = file("join/DSC_2.JPG", "PHOTO", T0);
  std::string apart_nef = file("join/DSC_2.NEF", "RAW", HOUR);
  std::string lone = file("gains/a.jpg", "PHOTO");
  std::string with_xmp = file("loses/b.jpg", "PHOTO");
  std::string xmp = file("loses/b.xmp", "SIDECAR");
  file("same/c.jpg", "PHOTO", T0);
  file("same/c.NEF", "RAW", T2);
  file("same/d.png", "PHOTO");
  EXPECT_EQ(resolve(), 8u);
  auto ids = [&] {
    return rows(p.conn(), "SELECT primary_media_file_id||' '||id FROM asset_groups ORDER BY primary_media_file_id");
  };
  auto before = ids();

  // After these changes: live and loses drop to singles, split parts, join pairs, gains takes its
  // new xmp, and new/e.jpg adds a group. That comes to 9 groups.
  ASSERT_TRUE(p.conn().execute("UPDATE media_files SET missing=1 WHERE id IN (?1,?2)", {mov, xmp}));
  ASSERT_TRUE(p.conn().execute("UPDATE capture_time_evidence SET value_utc_or_local=?2 WHERE media_file_id=?1",
                               {pair_nef, std::string(HOUR)}));
  ASSERT_TRUE(p.conn().execute("UPDATE capture_time_evidence SET value_utc_or_local=?2 WHERE media_file_id=?1",
                               {apart_nef, std::string(T2)}));
  file("gains/a.xmp", "SIDECAR");
  file("new/e.jpg", "PHOTO");
  EXPECT_EQ(resolve(), 9u);

  // Members appear in rowid order, so the order in which they were written shows; it must match
  // the from-scratch run at the end. That is why "same/c.NEF" may come before its primary.
  auto everything = [&] {
    return rows(p.conn(),
                "SELECT g.asset_type||' '||g.reason||' '||g.confidence||': '||"
                "(SELECT group_concat(x,', ') FROM (SELECT m.relative_path||' '||gm.role AS x FROM "
                "asset_group_members gm JOIN media_files m ON m.id=gm.media_file_id WHERE gm.asset_group_id=g.id "
                "ORDER BY gm.rowid)) FROM asset_groups g JOIN media_files p ON p.id=g.primary_media_file_id "
                "ORDER BY p.relative_path");
  };
  auto regrouped = everything();
  EXPECT_EQ(regrouped, (std::vector<std::string>{
                           "SIDECAR_GROUP SAME_STEM_XMP 0.98: gains/a.jpg PRIMARY, gains/a.xmp SIDECAR",
                           "RAW_PAIR SAME_STEM_RAW_JPEG 0.98: join/DSC_2.JPG PRIMARY, join/DSC_2.NEF RAW",
                           "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: live/IMG_1.HEIC PRIMARY",
                           "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: loses/b.jpg PRIMARY",
                           "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: new/e.jpg PRIMARY",
                           "RAW_PAIR SAME_STEM_RAW_JPEG 0.98: same/c.NEF RAW, same/c.jpg PRIMARY",
                           "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: same/d.png PRIMARY",
                           "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: split/DSC_1.JPG PRIMARY",
                           "SINGLE UNPAIRED_OR_AMBIGUOUS 1.0: split/DSC_1.NEF PRIMARY",
                       }));
  // Kept and rewritten groups alike carry the one token of the latest run.
  EXPECT_EQ(one(p.conn(), "SELECT count(DISTINCT last_resolved_token) FROM asset_groups"), "1");
  // Groups whose primary stayed keep their ids; the NEF that joined its JPEG
  // lost the group it was primary of.
  auto after = ids();
  // Each of these files stayed a primary, so the exact "primary id" line it had before must still
  // appear.
  for (const auto& id : {heic, pair_jpg, apart_jpg, lone, with_xmp}) {
    auto was = std::ranges::find_if(before, [&](const auto& r) { return r.starts_with(id + " "); });
    ASSERT_NE(was, before.end()) << id;
    EXPECT_NE(std::ranges::find(after, *was), after.end()) << id;
  }
  // The NEF that was primary of its own SINGLE is now a member of the JPEG's pair, so no group
  // names it as primary any more.
  EXPECT_EQ(one(p.conn(), "SELECT count(*) FROM asset_groups WHERE primary_media_file_id=?1", {apart_nef}), "0");

  ASSERT_TRUE(p.conn().exec("DELETE FROM asset_group_members; DELETE FROM asset_groups"));
  EXPECT_EQ(resolve(), 9u);
  EXPECT_EQ(everything(), regrouped);
}

// A stored group is kept as it is only when every column of it and of its
// members, in row order, is what the run decides: one that differs in any of
// them is written again.
TEST_F(AssetGroups, AStoredGroupThatDiffersInAnyColumnIsWrittenAgain) {
  // Three groups result: the pair, the JPEG with its xmp, and d.png. The missing gone.jpg joins
  // none and is used only by the "member too many" case.
  std::string jpg = file("pair/c.jpg", "PHOTO", T0);
  std::string nef = file("pair/c.NEF", "RAW", T2);
  std::string with_xmp = file("side/x.jpg", "PHOTO");
  std::string xmp = file("side/x.xmp", "SIDECAR");
  std::string gone = file("side/gone.jpg", "PHOTO", std::nullopt, std::nullopt, 1);
  file("lone/d.png", "PHOTO");
  // The view includes each group's id and its members by id and role in rowid order, so a rewrite
  // that changed an id or the member order would show.
  auto all_groups = [&] {
    return rows(p.conn(),
                "SELECT g.id||' '||g.asset_type||' '||g.reason||' '||g.confidence||': '||"
                "(SELECT group_concat(x,', ') FROM (SELECT gm.media_file_id||' '||gm.role AS x FROM "
                "asset_group_members gm WHERE gm.asset_group_id=g.id ORDER BY gm.rowid)) FROM asset_groups g "
                "ORDER BY g.primary_media_file_id");
  };
  // These are SQL subqueries that find a group by its primary, so each edit reaches the group's
  // current id.
  const std::string pair_group = "(SELECT id FROM asset_groups WHERE primary_media_file_id='" + jpg + "')";
  const std::string side_group = "(SELECT id FROM asset_groups WHERE primary_media_file_id='" + with_xmp + "')";
  struct Case {
    std::string name;
    std::string sql;
  };
  // "member order" deletes the NEF's member row and inserts it again, which gives it a new, higher
  // rowid; the order thus changes even though the member set does not.
  const std::vector<Case> cases = {
      {"kind", "UPDATE asset_groups SET asset_type='SIDECAR_GROUP' WHERE id=" + pair_group},
      {"reason", "UPDATE asset_groups SET reason='SAME_STEM_SIDECAR' WHERE id=" + side_group},
      {"confidence", "UPDATE asset_groups SET confidence=0.5 WHERE id=" + pair_group},
      {"role", "UPDATE asset_group_members SET role='AUXILIARY' WHERE media_file_id='" + nef + "'"},
      {"member missing", "DELETE FROM asset_group_members WHERE media_file_id='" + xmp + "'"},
      {"member too many", "INSERT INTO asset_group_members(asset_group_id,media_file_id,role) VALUES(" + side_group +
                              ",'" + gone + "','AUXILIARY')"},
      {"member order", "DELETE FROM asset_group_members WHERE media_file_id='" + nef +
                           "'; INSERT INTO asset_group_members"
                           "(asset_group_id,media_file_id,role) VALUES(" +
                           pair_group + ",'" + nef + "','RAW')"},
  };
  // Each edit after a regroup that wrote groups, and after one that found
  // them as it decides them (which leaves a record of what it found).
  for (bool found_as_decided : {false, true})
    for (const auto& c : cases) {
      SCOPED_TRACE(found_as_decided ? "after a regroup that found the groups as decided" : "after a regroup");
      // Every case starts from freshly written groups, so an edit never meets what an earlier case
      // left.
      ASSERT_TRUE(p.conn().exec("DELETE FROM asset_group_members; DELETE FROM asset_groups"));
      EXPECT_EQ(resolve(), 3u) << c.name;
      if (found_as_decided) {
        EXPECT_EQ(resolve(), 3u) << c.name;
      }
      auto fresh = all_groups();
      ASSERT_TRUE(p.conn().exec(c.sql)) << c.name;
      // Ensures the edit really changed what the view shows, so the equality after the regroup
      // proves a rewrite.
      ASSERT_NE(all_groups(), fresh) << c.name;
      EXPECT_EQ(resolve(), 3u) << c.name;
      // The rewritten groups must match the fresh ones, group ids included.
      EXPECT_EQ(all_groups(), fresh) << c.name;
    }
}

// Each writer's change below, committed and never regrouped (as after a
// crash right after the writer's commit), must give at the next regrouping
// the groups a regrouping from scratch gives; each case is one that changes
// them.
TEST_F(AssetGroups, AnyChangeToWhatGroupingReadsIsRegrouped) {
  // A second root so that one case can move a file out of the first root.
  std::string other_root = p.add_root("other");
  std::string moved_nef = file("move/DSC_1.NEF", "RAW", T2);
  file("move/DSC_1.JPG", "PHOTO", T0);
  std::string still = file("ident/IMG_1.HEIC", "PHOTO", T0);
  std::string movie = file("ident/IMG_7.MOV", "VIDEO", HOUR);
  std::string gone_nef = file("gone/DSC_2.NEF", "RAW", T2);
  file("gone/DSC_2.JPG", "PHOTO", T0);
  std::string back_xmp = file("back/a.xmp", "SIDECAR", std::nullopt, std::nullopt, 1);
  file("back/a.jpg", "PHOTO");
  std::string kind_nef = file("kind/DSC_3.NEF", "RAW", T2);
  file("kind/DSC_3.JPG", "PHOTO", T0);
  std::string ext_jpg = file("ext/DSC_4.JPG", "PHOTO", T0);
  file("ext/DSC_4.NEF", "RAW", T2);
  std::string root_nef = file("root/DSC_5.NEF", "RAW", T2);
  file("root/DSC_5.JPG", "PHOTO", T0);
  file("new/b.jpg", "PHOTO");
  std::string row_xmp = file("row/c.xmp", "SIDECAR");
  file("row/c.jpg", "PHOTO");
  file("timed/IMG_2.HEIC", "PHOTO", T0);
  std::string untimed_mov = file("timed/IMG_2.MOV", "VIDEO");
  std::string untimed_nef = file("untime/DSC_6.NEF", "RAW", T2);
  file("untime/DSC_6.JPG", "PHOTO", T0);
  std::string retimed_nef = file("retime/DSC_7.NEF", "RAW", T2);
  file("retime/DSC_7.JPG", "PHOTO", T0);
  // Two entries of equal strength: the first stored decides.
  std::string weak_nef = file("weak/DSC_8.NEF", "RAW", T2);
  file("weak/DSC_8.JPG", "PHOTO", T0);
  ASSERT_TRUE(p.conn().execute(
      "INSERT INTO capture_time_evidence(id,media_file_id,source,value_utc_or_local,raw_value,timezone_known,"
      "strength) VALUES(?1||'-u',?1,'EXIF_MODIFY',?2,?2,1,'STRONG')",
      {weak_nef, std::string(HOUR)}));
  std::string edited_jpg = file("edit/DSC_9.JPG", "PHOTO", T0);
  std::string edited_nef = file("edit/DSC_9.NEF", "RAW", T2);

  // Groups sort with those whose primary lies in the other root last, then by path, and members
  // follow in rowid order.
  auto everything = [&] {
    return rows(p.conn(),
                "SELECT g.asset_type||' '||g.reason||' '||g.confidence||': '||"
                "(SELECT group_concat(x,', ') FROM (SELECT m.root_id=?1 AS r, m.relative_path||' '||gm.role AS x "
                "FROM asset_group_members gm JOIN media_files m ON m.id=gm.media_file_id WHERE "
                "gm.asset_group_id=g.id ORDER BY gm.rowid)) FROM asset_groups g JOIN media_files p "
                "ON p.id=g.primary_media_file_id ORDER BY p.root_id=?1, p.relative_path",
                {other_root});
  };
  const std::string edited_group = "(SELECT id FROM asset_groups WHERE primary_media_file_id='" + edited_jpg + "')";
  struct Case {
    const char* writer;
    std::string sql;
  };
  // Each case names a writer whose commit changes a value grouping reads. The cases run in turn on
  // the same project, so every one starts from the groups the previous case regrouped.
  const std::vector<Case> cases = {
      {"the move renames a file",
       "UPDATE media_files SET absolute_path='move/DSC_1b.NEF', relative_path='move/DSC_1b.NEF' WHERE id='" +
           moved_nef + "'"},
      {"metadata finds a content identifier",
       "UPDATE media_files SET content_identifier='ID-9' WHERE id IN ('" + still + "','" + movie + "')"},
      {"the walk finds a file missing", "UPDATE media_files SET missing=1 WHERE id='" + gone_nef + "'"},
      {"the walk finds a file again", "UPDATE media_files SET missing=0 WHERE id='" + back_xmp + "'"},
      {"a file's kind changes", "UPDATE media_files SET media_kind='OTHER' WHERE id='" + kind_nef + "'"},
      {"a file's extension changes", "UPDATE media_files SET extension='png' WHERE id='" + ext_jpg + "'"},
      {"a file changes root", "UPDATE media_files SET root_id='" + other_root + "' WHERE id='" + root_nef + "'"},
      {"the walk adds a file",
       "INSERT INTO media_files(id,root_id,absolute_path,relative_path,filename,extension,media_kind,size_bytes,"
       "modified_ns,quick_fingerprint,last_seen_at) VALUES('n1','" +
           root + "','new/b.xmp','new/b.xmp','b.xmp','xmp','SIDECAR',1,1,'f','t')"},
      {"a file's row is removed", "DELETE FROM media_files WHERE id='" + row_xmp + "'"},
      {"metadata adds a capture time",
       "INSERT INTO capture_time_evidence(id,media_file_id,source,value_utc_or_local,raw_value,timezone_known,"
       "strength) VALUES('t1','" +
           untimed_mov + "','QUICKTIME','" + T2 + "','" + T2 + "',1,'STRONG')"},
      {"a capture time is dropped", "DELETE FROM capture_time_evidence WHERE media_file_id='" + untimed_nef + "'"},
      {"a capture time changes", "UPDATE capture_time_evidence SET value_utc_or_local='" + std::string(HOUR) +
                                     "' WHERE media_file_id='" + retimed_nef + "'"},
      {"capture times change places",
       "UPDATE capture_time_evidence SET rowid=-rowid WHERE media_file_id='" + weak_nef + "'"},
      {"a group is edited", "UPDATE asset_groups SET asset_type='SIDECAR_GROUP' WHERE id=" + edited_group},
      {"a member is edited",
       "UPDATE asset_group_members SET role='AUXILIARY' WHERE media_file_id='" + edited_nef + "'"},
      {"a member is removed", "DELETE FROM asset_group_members WHERE media_file_id='" + edited_nef + "'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    // Every case gets its own two regroups, its change, a regroup and a comparison with a
    // from-scratch run.
    expect_regrouped_as_from_scratch(c.sql, everything);
    EXPECT_EQ(one(p.conn(), "SELECT count(DISTINCT last_resolved_token) FROM asset_groups"), "1");
  }

  // A regrouping that fails half-way leaves nothing recorded: the next one
  // regroups.
  file("late/d.jpg", "PHOTO");
  // The trigger aborts the member insert for late/d.jpg alone, so the run fails after it has begun
  // writing.
  ASSERT_TRUE(
      p.conn().exec("CREATE TRIGGER refuse BEFORE INSERT ON asset_group_members WHEN "
                    "(SELECT relative_path FROM media_files WHERE id=NEW.media_file_id)='late/d.jpg' "
                    "BEGIN SELECT RAISE(ABORT,'disk full'); END"));
  ASSERT_FALSE(preparation::assets::resolve_groups(p.path()));
  ASSERT_TRUE(p.conn().exec("DROP TRIGGER refuse"));
  // With the trigger gone, the next run must write the late file's member and not take the failed
  // run for current.
  resolve();
  EXPECT_EQ(one(p.conn(),
                "SELECT count(*) FROM asset_group_members gm JOIN media_files m ON m.id=gm.media_file_id "
                "WHERE m.relative_path='late/d.jpg'"),
            "1");
}

// An unchanged inventory regrouped again keeps every group and member as it
// was, and every group takes the new run's token.
TEST_F(AssetGroups, ARegroupOfUnchangedInputsKeepsTheGroupsAndRenewsTheToken) {
  // Three groups: the RAW pair, the JPEG with its xmp, and the lone PNG.
  file("pair/c.jpg", "PHOTO", T0);
  file("pair/c.NEF", "RAW", T2);
  file("side/x.jpg", "PHOTO");
  file("side/x.xmp", "SIDECAR");
  file("lone/d.png", "PHOTO");
  EXPECT_EQ(resolve(), 3u);
  auto groups = rows(p.conn(),
                     "SELECT id, primary_media_file_id, asset_type, reason, confidence FROM asset_groups "
                     "ORDER BY rowid");
  // Member rows are compared with their rowids, so a delete and reinsert of identical content
  // would still show as a change.
  auto members = rows(p.conn(), "SELECT rowid, * FROM asset_group_members ORDER BY rowid");
  // Two runs in a row: neither may touch a row, and each must still stamp a token that differs
  // from the one before.
  for (int run = 0; run < 2; ++run) {
    auto token = one(p.conn(), "SELECT DISTINCT last_resolved_token FROM asset_groups");
    EXPECT_EQ(resolve(), 3u);
    EXPECT_EQ(rows(p.conn(),
                   "SELECT id, primary_media_file_id, asset_type, reason, confidence FROM asset_groups "
                   "ORDER BY rowid"),
              groups);
    EXPECT_EQ(rows(p.conn(), "SELECT rowid, * FROM asset_group_members ORDER BY rowid"), members);
    EXPECT_EQ(one(p.conn(), "SELECT count(DISTINCT last_resolved_token) FROM asset_groups"), "1");
    EXPECT_NE(one(p.conn(), "SELECT DISTINCT last_resolved_token FROM asset_groups"), token);
  }
}

// A regroup may take the stored groups as they are only on the record of
// this program, whole, for the inputs and groups stored now. Here the stored
// groups are not the ones this program decides, as another build, or an
// older one whose record a crash left behind, could have stored them, with a
// record that says they are.
TEST_F(AssetGroups, OnlyThisProgramsWholeRecordOfTheStoredStateSparesTheRegroup) {
  std::string jpg = file("pair/c.jpg", "PHOTO", T0);
  file("pair/c.NEF", "RAW", T2);
  file("side/x.jpg", "PHOTO");
  file("side/x.xmp", "SIDECAR");
  // The program's own grouping code, which the cases use to write records as this program or as
  // another one.
  const auto code = preparation::assets::testing::grouping_code();
  ASSERT_TRUE(code);
  // The record file the run consults sits under the project's cache folder.
  const std::filesystem::path record = p.path() / "cache" / "asset-groups";
  auto text_of = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  auto all = [&] {
    auto groups = rows(p.conn(),
                       "SELECT id, primary_media_file_id, asset_type, reason, confidence FROM asset_groups "
                       "ORDER BY primary_media_file_id");
    auto members = rows(p.conn(), "SELECT * FROM asset_group_members ORDER BY asset_group_id, rowid");
    groups.insert(groups.end(), members.begin(), members.end());
    return groups;
  };
  struct Case {
    const char* record;
    std::string code;
    std::function<void()> after;  // what happens to the record once written
    bool kept;
  };
  // "another build's" replaces everything before the first space of the code with forty 'b's, and
  // the ICU case appends ".1". Either way the code no longer matches this program's.
  const std::vector<Case> cases = {
      {"this program's", *code, [] {}, true},
      {"another build's", std::string(40, 'b') + code->substr(code->find(' ')), [] {}, false},
      {"another ICU version's", *code + ".1", [] {}, false},
      {"cut short", *code,
       [&] {
         // Drops the last two characters, so the record ends short.
         std::string text = text_of(record);
         std::ofstream(record, std::ios::binary | std::ios::trunc) << text.substr(0, text.size() - 2);
       },
       false},
      {"of other stored groups", *code,
       [&] {
         // The stored groups' digest ends the record; its last digit changed
         // (a swap of two digits could find them equal).
         std::string text = text_of(record);
         // The flip always changes the character: '0' becomes '1' and anything else becomes '0'.
         char& digit = text[text.size() - 2];
         digit = digit == '0' ? '1' : '0';
         std::ofstream(record, std::ios::binary | std::ios::trunc) << text;
       },
       false},
      {"removed", *code, [&] { std::filesystem::remove(record); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Each case starts from groups decided from nothing.
    ASSERT_TRUE(p.conn().exec("DELETE FROM asset_group_members; DELETE FROM asset_groups"));
    resolve();
    const auto decided = all();
    // Gives the pair's group a type and reason this program would not decide, so a regroup that
    // runs must undo it.
    ASSERT_TRUE(p.conn().execute(
        "UPDATE asset_groups SET asset_type='SIDECAR_GROUP', reason='SAME_STEM_XMP' WHERE primary_media_file_id=?1",
        {jpg}));
    const auto other = all();
    ASSERT_NE(other, decided);
    // Writes a record that claims the edited groups are current under the case's code.
    auto recorded = preparation::assets::testing::record_stored_groups_as(p.path(), c.code);
    ASSERT_TRUE(recorded) << (recorded ? "" : recorded.error());
    c.after();
    resolve();
    // Only this program's whole, unaltered record keeps the edited groups; every other case
    // regroups back to the decided ones.
    EXPECT_EQ(all(), c.kept ? other : decided);
    // Whether it regroups or not, the run still renews every group's token.
    EXPECT_EQ(one(p.conn(), "SELECT count(DISTINCT last_resolved_token) FROM asset_groups"), "1");
  }
}

// Changes that leave every other value the regroup reads, and the order it
// reads them in, as they were: each must give at the next regrouping the
// groups a regrouping from scratch gives.
TEST_F(AssetGroups, AChangeThatKeepsTheReadingOrderIsRegrouped) {
  // The last file of one root, then the first of the next one.
  const std::string second = p.add_root("second");
  // Root ids are ordered as strings, so the one that sorts first counts as the first root; files
  // written before the switch fall at the end of it.
  const std::string first_root = std::min(root, second), next_root = std::max(root, second);
  root = first_root;
  // Like the "weak" case above, this NEF has two STRONG entries, T2 stored first, so it pairs;
  // weakening the first lets HOUR decide.
  std::string strong_nef = file("s/DSC_8.NEF", "RAW", T2);
  ASSERT_TRUE(p.conn().execute(
      "INSERT INTO capture_time_evidence(id,media_file_id,source,value_utc_or_local,raw_value,timezone_known,"
      "strength) VALUES(?1||'-u',?1,'EXIF_MODIFY',?2,?2,1,'STRONG')",
      {strong_nef, std::string(HOUR)}));
  file("s/DSC_8.JPG", "PHOTO", T0);
  std::string timed_nef = file("t/DSC_9.NEF", "RAW", T2);
  file("t/DSC_9.JPG", "PHOTO", T0);
  std::string untimed = file("t/other.png", "PHOTO");
  file("x/e.jpg", "PHOTO");
  std::string xmp = file("x/e.xmp", "SIDECAR");
  file("z/DSC_5.JPG", "PHOTO", T0);
  std::string rooted_nef = file("z/DSC_5.NEF", "RAW", T2);
  // From here on, files go into the root that sorts second, so zz/a.jpg is read right after
  // z/DSC_5.NEF.
  root = next_root;
  file("zz/a.jpg", "PHOTO");

  // Members are listed by media_file_id; coalesce shows '-' for a member whose id no longer
  // matches any file row.
  auto everything = [&] {
    return rows(p.conn(),
                "SELECT g.asset_type||': '||(SELECT group_concat(x,', ') FROM (SELECT gm.media_file_id||' '||"
                "coalesce((SELECT root_id=?1||relative_path FROM media_files WHERE id=gm.media_file_id),'-') AS x "
                "FROM asset_group_members gm WHERE gm.asset_group_id=g.id ORDER BY gm.rowid)) FROM asset_groups g "
                "ORDER BY g.primary_media_file_id",
                {next_root});
  };
  struct Case {
    const char* change;
    std::string sql;
  };
  // Each change keeps the count and order of what is read: the NEF moves root but stays between
  // z/DSC_5.JPG and zz/a.jpg, a strength alone changes, a time moves between files of the same
  // folder, and an id changes in place.
  const std::vector<Case> cases = {
      {"a file changes root", "UPDATE media_files SET root_id='" + next_root + "' WHERE id='" + rooted_nef + "'"},
      {"a capture time weakens", "UPDATE capture_time_evidence SET strength='WEAK' WHERE id='" + strong_nef + "-t'"},
      {"a capture time moves to another file",
       "UPDATE capture_time_evidence SET media_file_id='" + untimed + "' WHERE media_file_id='" + timed_nef + "'"},
      {"a file's row takes another id (foreign keys off)", "PRAGMA foreign_keys=OFF; UPDATE media_files SET id='" +
                                                               xmp + "b' WHERE id='" + xmp +
                                                               "'; PRAGMA foreign_keys=ON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    expect_regrouped_as_from_scratch(c.sql, everything);
  }
}

// The token may stop part-way without undoing the groups it already
// marked; the regrouping that fails there must leave every group as it was,
// whether its inputs changed or not.
TEST_F(AssetGroups, ATokenThatFailsPartWayLeavesTheGroupsAsBefore) {
  // The NEF and JPEG pair; z.jpg is a single whose primary is the target of the trigger below.
  file("raw/DSC_1.NEF", "RAW", T2);
  file("raw/DSC_1.JPG", "PHOTO", T0);
  std::string last = file("raw/z.jpg", "PHOTO");
  for (const char* inputs : {"unchanged", "changed"}) {
    SCOPED_TRACE(inputs);
    resolve();
    // In the second pass a new file makes the inputs differ from what the stored groups were
    // decided from.
    if (std::string(inputs) == "changed") file(std::string("raw/new.jpg"), "PHOTO");
    auto before = rows(p.conn(), "SELECT * FROM asset_groups ORDER BY rowid");
    auto members = rows(p.conn(), "SELECT rowid, * FROM asset_group_members ORDER BY rowid");
    // RAISE(FAIL) stops the token update at z.jpg's group without undoing the token updates
    // already made to earlier groups.
    ASSERT_TRUE(
        p.conn().exec("CREATE TRIGGER refuse_token BEFORE UPDATE OF last_resolved_token ON asset_groups "
                      "WHEN NEW.primary_media_file_id='" +
                      last + "' BEGIN SELECT RAISE(FAIL, 'disk full'); END"));
    auto r = preparation::assets::resolve_groups(p.path());
    ASSERT_FALSE(r);
    // The error surfaces with the trigger's message behind "database error: ".
    EXPECT_EQ(r.error().text(), "database error: disk full");
    // Compares every column, the token included, so even the tokens already marked must be back as
    // they were.
    EXPECT_EQ(rows(p.conn(), "SELECT * FROM asset_groups ORDER BY rowid"), before);
    EXPECT_EQ(rows(p.conn(), "SELECT rowid, * FROM asset_group_members ORDER BY rowid"), members);
    // Dropped so the next pass's first run succeeds.
    ASSERT_TRUE(p.conn().exec("DROP TRIGGER refuse_token"));
  }
}

TEST_F(AssetGroups, FailedWriteKeepsThePreviousGroups) {
  file("raw/DSC_1.NEF", "RAW", T2);
  file("raw/DSC_1.JPG", "PHOTO", T0);
  // The pair is written once, giving the state that the failed run must leave untouched.
  resolve();
  auto before = rows(p.conn(), "SELECT * FROM asset_groups");
  auto members = rows(p.conn(), "SELECT * FROM asset_group_members ORDER BY media_file_id");
  // This file is added after the first run, so the next run must write a member for it and hits
  // the trigger.
  file("raw/later.jpg", "PHOTO");
  // A member insert that fails half-way through the run.
  ASSERT_TRUE(p.conn().exec("CREATE TRIGGER refuse BEFORE INSERT ON asset_group_members WHEN "
                            "(SELECT relative_path FROM media_files WHERE id=NEW.media_file_id)='raw/later.jpg' "
                            "BEGIN SELECT RAISE(ABORT,'disk full'); END"));
  auto r = preparation::assets::resolve_groups(p.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "database error: disk full");
  // Neither the groups nor the members may show any part of the failed run.
  EXPECT_EQ(rows(p.conn(), "SELECT * FROM asset_groups"), before);
  EXPECT_EQ(rows(p.conn(), "SELECT * FROM asset_group_members ORDER BY media_file_id"), members);
}

// Pairs found in a real tree: the sidecar reads the times that decide them.
TEST(AssetGroupsOfARealTree, PairsFromTheTimesTheSidecarReads) {
  // Holds the real sidecar and stops thumbnail work for the test's length; both must exist before
  // the walk.
  scan_test::RealSidecar sidecar;
  preparation::inventory::thumbnail_dispatcher::testing::Hold hold;
  scan_test::Project p;
  std::string root = p.add_root("photos");
  // Writes an original time and a +02:00 offset into a file with exiftool, allowing one minute; a
  // failed or unsuccessful run stops the test with the tool's stderr or the run's error.
  auto exif_time = [&](const std::string& rel, const std::string& time) {
    platform::process::Options o;
    o.argv = {"/usr/bin/env", "exiftool", "-q", "-q", "-overwrite_original", "-DateTimeOriginal=" + time,
              "-OffsetTimeOriginal=+02:00",
              (p.folder("photos") / rel).string()};
    auto r = platform::process::run(o, {}, std::chrono::minutes(1));
    ASSERT_TRUE(r && r->status.success()) << (r ? r->err : r.error());
  };
  // DSC_1's RAW is two seconds after its JPEG and pairs; DSC_2's is seven seconds after and does
  // not.
  p.put("photos", "DSC_1.JPG", "photo.jpg");
  p.put("photos", "DSC_1.DNG", "raw.dng");
  exif_time("DSC_1.DNG", "2021:07:04 10:30:02");
  exif_time("DSC_1.JPG", "2021:07:04 10:30:00");
  p.put("photos", "DSC_2.JPG", "photo.jpg");
  p.put("photos", "DSC_2.DNG", "raw.dng");
  exif_time("DSC_2.JPG", "2021:07:04 10:30:00");
  exif_time("DSC_2.DNG", "2021:07:04 10:30:07");
  p.put("photos", "IMG_5.JPG", "photo.jpg");
  // A minimal XMP packet written as text; the sidecar is grouped by its stem, not by its content.
  p.write("photos", "IMG_5.xmp", "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  p.put("photos", "live.jpg", "live.jpg");
  p.put("photos", "live.mov", "live.mov");

  // The walk fills the inventory through the real sidecar, and grouping runs on what it stored.
  scan_test::Walker w;
  ASSERT_TRUE(w.walk(p, root));
  ASSERT_TRUE(preparation::assets::resolve_groups(p.path()));
  auto groups = rows(p.conn(),
                     "SELECT g.asset_type||': '||(SELECT group_concat(x,', ') FROM (SELECT m.relative_path||' '||"
                     "gm.role AS x FROM asset_group_members gm JOIN media_files m ON m.id=gm.media_file_id WHERE "
                     "gm.asset_group_id=g.id ORDER BY m.relative_path)) FROM asset_groups g JOIN media_files p ON p.id=g.primary_media_file_id ORDER BY p.relative_path");
  // Members list by path in byte order, so "DSC_1.DNG" precedes its primary "DSC_1.JPG".
  EXPECT_EQ(groups, (std::vector<std::string>{
                        "RAW_PAIR: DSC_1.DNG RAW, DSC_1.JPG PRIMARY",
                        "SINGLE: DSC_2.DNG PRIMARY",
                        "SINGLE: DSC_2.JPG PRIMARY",
                        "SIDECAR_GROUP: IMG_5.JPG PRIMARY, IMG_5.xmp SIDECAR",
                        // The pair shares a content identifier, but a JPEG
                        // still does not make a Live Photo.
                        "SINGLE: live.jpg PRIMARY",
                        "SINGLE: live.mov PRIMARY",
                    }));
}

}  // namespace
