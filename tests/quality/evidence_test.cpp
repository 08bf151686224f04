// The evidence store on a real project database and real files.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fixtures.hpp"
#include "library.hpp"
#include "quality/evidence.hpp"

namespace {

using quality::evidence::Candidate;
using quality::evidence::Kind;
namespace evidence = quality::evidence;

common::json::Value ready_evidence() {
  return {{"state", "ready"},
          {"analyzer", "pillow"},
          {"analyzerVersion", "pixel-spike-5"},
          {"width", 640},
          {"height", 480},
          {"sharpness", 12.5},
          {"sharpnessTileMax", 30.0},
          {"darkClip", 0.0},
          {"brightClip", 0.25},
          {"uniformity", 0.1},
          {"faces", {{{"box", {0.1, 0.1, 0.2, 0.2}}, {"cropBase64", "AAAA"}, {"thumbnailBase64", "BBBB"}}}},
          {"utility", true},
          {"descriptor", {{"gray", {1, 2}}, {"rgb", {3}}, {"hsv", {1.0}}}},
          {"thumbnailBase64", "CCCC"}};
}

class Store : public ::testing::Test {
 protected:
  // Asks for exactly one item under root "root". When the query fails or does not yield exactly
  // one candidate, it records a test failure and returns a default Candidate, so later assertions
  // fail instead of the test crashing.
  Candidate candidate_of(const std::string& item) {
    auto all = evidence::candidates(lib_.conn(), "root", {item});
    EXPECT_TRUE(all) << all.error();
    if (!all || all->size() != 1) {
      ADD_FAILURE() << "no single candidate for " << item;
      return {};
    }
    return all->front();
  }
  quality_fixtures::Library lib_;
};

// Only the five requested ids are considered, so d/not-eligible.jpg is absent simply because it is
// never asked for.
TEST_F(Store, CandidatesPickOnePhotoPerItemAndCountAllItsFiles) {
  const auto jpeg = quality_fixtures::at("grey.jpg");
  lib_.add("a/IMG_1.ARW", jpeg, "RAW");
  lib_.add("a/IMG_1.JPG", jpeg);
  lib_.add("a/IMG_1.xmp", jpeg, "SIDECAR");
  // The group holds all three files, so the chosen photo and the byte count both come from the
  // group rather than from any single file.
  lib_.group("pair", {{"a/IMG_1.JPG", "PRIMARY"}, {"a/IMG_1.ARW", "RAW"}, {"a/IMG_1.xmp", "SIDECAR"}});
  lib_.add("NORVALE/2024/IMG_9.JPG", jpeg);
  lib_.add("b/clip.mov", jpeg, "VIDEO");
  lib_.add("b/clip.xmp", jpeg, "SIDECAR");
  lib_.group("video", {{"b/clip.mov", "PRIMARY"}, {"b/clip.xmp", "SIDECAR"}});
  lib_.add("c/lone.png", jpeg);
  lib_.add("c/raw-only.DNG", jpeg, "RAW");
  lib_.add("d/not-eligible.jpg", jpeg);

  // The "video" item has a VIDEO primary and NORVALE/2024 is the output folder, so only pair,
  // lone.png and raw-only.DNG come back.
  auto found = evidence::candidates(lib_.conn(), "root",
                                    {"pair", "video", "c/lone.png", "c/raw-only.DNG", "NORVALE/2024/IMG_9.JPG"});
  ASSERT_TRUE(found) << found.error();
  std::map<std::string, Candidate> by_item;
  for (auto& c : *found) by_item[c.item_id] = c;
  ASSERT_EQ(by_item.size(), 3u);  // no video item, nothing in the output folder, nothing ineligible
  const uint64_t size = std::filesystem::file_size(jpeg);
  EXPECT_EQ(by_item["pair"].media_file_id, "a/IMG_1.JPG");  // PRIMARY wins over the earlier RAW
  // item_bytes sums every file of the item. Each of the three is a copy of grey.jpg, so the total
  // is 3 × size.
  EXPECT_EQ(by_item["pair"].item_bytes, 3 * size);
  EXPECT_EQ(by_item["pair"].path, (lib_.photos() / "a/IMG_1.JPG").string());
  EXPECT_EQ(by_item["c/lone.png"].media_file_id, "c/lone.png");
  EXPECT_EQ(by_item["c/raw-only.DNG"].media_file_id, "c/raw-only.DNG");
  // size_bytes is the chosen file's own size, unlike item_bytes.
  EXPECT_EQ(by_item["c/lone.png"].size_bytes, int64_t(size));
}

TEST_F(Store, StoresEvidenceWithoutImagesAndReadsItBackWhileTheFileMatches) {
  lib_.add("p.jpg", quality_fixtures::at("scene.jpg"));
  const Candidate c = candidate_of("p.jpg");
  // The candidate still matches the file on disk, which store needs before it writes anything.
  ASSERT_TRUE(evidence::source_matches(c));
  // store returns an error for rejected evidence and false when it quietly writes nothing. True
  // means a row was written.
  auto stored = evidence::store(lib_.conn(), c, ready_evidence(), Kind::Pixel);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored);

  auto back = evidence::cached(lib_.conn(), c, Kind::Pixel);
  ASSERT_TRUE(back && *back);
  const common::json::Value& e = **back;
  // The top-level thumbnail is stripped before storage.
  EXPECT_FALSE(e.contains("thumbnailBase64"));
  // Each face keeps only its box; both of its embedded images are dropped.
  EXPECT_EQ(common::json::write(e["faces"]), R"([{"box":[0.1,0.1,0.2,0.2]}])");
  EXPECT_EQ(e["brightClip"], 0.25);
  // horizon_degrees stays NULL because the evidence has no such key. instr(...)=0 proves no key
  // containing "Base64" survives anywhere in the stored JSON.
  EXPECT_EQ(lib_.count("SELECT count(*) FROM photo_quality WHERE utility=1 AND state='ready' AND analyzer='pillow' "
                       "AND sharpness_tile_max=30 AND bright_clip=0.25 AND horizon_degrees IS NULL AND "
                       "CAST(descriptor AS TEXT)='{\"gray\":[1,2],\"rgb\":[3],\"hsv\":[1.0]}' AND "
                       "faces_json='[{\"box\":[0.1,0.1,0.2,0.2]}]' AND instr(evidence_json,'Base64')=0"),
            1);
  // Another analyser's rows are invisible.
  auto vision = evidence::cached(lib_.conn(), c, Kind::Vision);
  // cached separates failure (no value) from no row (an empty inner optional). Here the lookup
  // succeeds and finds nothing, because the row was stored under Kind::Pixel.
  ASSERT_TRUE(vision);
  EXPECT_FALSE(*vision);

  // A missing state is stored as an error; a second store replaces the row.
  common::json::Value stateless = ready_evidence();
  // Without "state" the record is still stored, but with state 'error'.
  stateless.erase("state");
  ASSERT_TRUE(evidence::store(lib_.conn(), c, stateless, Kind::Pixel));
  EXPECT_EQ(lib_.count("SELECT count(*) FROM photo_quality WHERE state='error'"), 1);
  // The second store overwrote the first row instead of adding one.
  EXPECT_EQ(lib_.count("SELECT count(*) FROM photo_quality"), 1);
}

TEST_F(Store, AChangedFileOrInventoryRowHidesAndRefusesEvidence) {
  lib_.add("p.jpg", quality_fixtures::at("scene.jpg"));
  const Candidate c = candidate_of("p.jpg");
  ASSERT_TRUE(evidence::store(lib_.conn(), c, ready_evidence(), Kind::Pixel));

  // Edited on disk: the old candidate stores nothing, and once the inventory
  // has seen the edit the stored row is invisible.
  std::filesystem::copy_file(quality_fixtures::at("other.jpg"), lib_.photos() / "p.jpg",
                             std::filesystem::copy_options::overwrite_existing);
  // The disk content changed, but the candidate still carries the old inventory fingerprint.
  EXPECT_FALSE(evidence::source_matches(c));
  auto again = evidence::store(lib_.conn(), c, ready_evidence(), Kind::Pixel);
  ASSERT_TRUE(again);
  // The mismatch is not an error. The call succeeds and reports that nothing was written.
  EXPECT_FALSE(*again);
  // Re-inventorying the file gives a new fingerprint, which the stored row no longer matches.
  lib_.refresh("p.jpg");
  const Candidate edited = candidate_of("p.jpg");
  EXPECT_TRUE(evidence::source_matches(edited));
  auto back = evidence::cached(lib_.conn(), edited, Kind::Pixel);
  ASSERT_TRUE(back);
  EXPECT_FALSE(*back);
  // The stale row is still in the table; it is only hidden from cached.
  EXPECT_EQ(lib_.count("SELECT count(*) FROM photo_quality WHERE media_file_id='p.jpg'"), 1);

  // The inventory row changed: the stored row no longer matches it.
  lib_.add("q.jpg", quality_fixtures::at("scene.jpg"));
  const Candidate q = candidate_of("q.jpg");
  ASSERT_TRUE(evidence::store(lib_.conn(), q, ready_evidence(), Kind::Pixel));
  // Only the inventory row changes; the file and the stored row stay as they were.
  ASSERT_TRUE(lib_.conn().execute("UPDATE media_files SET quick_fingerprint='changed' WHERE id='q.jpg'"));
  auto hidden = evidence::cached(lib_.conn(), q, Kind::Pixel);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(*hidden);
  auto refused = evidence::store(lib_.conn(), q, ready_evidence(), Kind::Pixel);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);

  // A path through a symbolic link is not the file the inventory saw.
  std::filesystem::create_directory_symlink(lib_.photos(), lib_.photos().parent_path() / "link");
  // This is the same candidate, pointed at the same file through a directory symlink.
  Candidate linked = q;
  linked.path = (lib_.photos().parent_path() / "link" / "q.jpg").string();
  EXPECT_FALSE(evidence::source_matches(linked));
}

TEST_F(Store, RefusesEvidenceOfAnotherAnalyserOrVersion) {
  lib_.add("p.jpg", quality_fixtures::at("scene.jpg"));
  const Candidate c = candidate_of("p.jpg");
  // There are three refusals under Kind::Pixel: another analyser's name, an older version, and an
  // empty version.
  for (auto [name, version] : {std::pair{"vision", "vision-spike-1"}, {"pillow", "pixel-spike-4"}, {"pillow", ""}}) {
    common::json::Value e = ready_evidence();
    e["analyzer"] = name;
    e["analyzerVersion"] = version;
    auto stored = evidence::store(lib_.conn(), c, e, Kind::Pixel);
    ASSERT_FALSE(stored);
    // Each refusal is an error, not a false result.
    EXPECT_EQ(stored.error(), "Quality analyzer version mismatch");
  }
  common::json::Value vision = ready_evidence();
  vision["analyzer"] = "vision";
  vision["analyzerVersion"] = "vision-spike-2";
  // The Vision kind also rejects this analyser version.
  EXPECT_EQ(evidence::store(lib_.conn(), c, vision, Kind::Vision).error(), "Quality analyzer version mismatch");
  // None of the refused stores wrote a row.
  EXPECT_EQ(lib_.count("SELECT count(*) FROM photo_quality"), 0);
}

TEST_F(Store, StoredFailuresAreEvidenceTooAndKeepOnlyTwoStates) {
  lib_.add("a.jpg", quality_fixtures::at("corrupt.jpg"));
  lib_.add("b.jpg", quality_fixtures::at("grey.jpg"));
  const Candidate a = candidate_of("a.jpg"), b = candidate_of("b.jpg");
  // store_failure takes a state and a message. The state "unsupported" is kept as given.
  ASSERT_TRUE(evidence::store_failure(lib_.conn(), a, Kind::Pixel, "unsupported", "no"));
  ASSERT_TRUE(evidence::store_failure(lib_.conn(), b, Kind::Pixel, "exploded", "broken photo"));
  auto back = evidence::cached(lib_.conn(), b, Kind::Pixel);
  ASSERT_TRUE(back && *back);
  // The cached failure comes back as a minimal record. The analyser name and version for
  // Kind::Pixel are filled in beside the stored state and message.
  EXPECT_EQ(common::json::write(**back),
            R"({"state":"error","analyzer":"pillow","analyzerVersion":"pixel-spike-5","error":"broken photo"})");
  EXPECT_EQ(lib_.count("SELECT count(*) FROM photo_quality WHERE media_file_id='a.jpg' AND state='unsupported'"), 1);
  // For Kind::Portable the call succeeds but stores nothing.
  auto portable = evidence::store_failure(lib_.conn(), a, Kind::Portable, "error", "x");
  ASSERT_TRUE(portable);
  EXPECT_FALSE(*portable);
}

TEST_F(Store, PixelEvidenceOfARawFileNeedsItsPreviewProvenance) {
  lib_.add("r.NEF", quality_fixtures::at("grey.jpg"), "RAW");
  const Candidate c = candidate_of("r.NEF");
  // A RAW file's pixel evidence without preview provenance is rejected as an error.
  auto refused = evidence::store(lib_.conn(), c, ready_evidence(), Kind::Pixel);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid RAW preview evidence");

  // current_source reads the file on disk for its size and SHA-256, which the provenance fields
  // must repeat.
  auto source = quality::portable_cache::current_source(c);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->bytes, std::filesystem::file_size(lib_.photos() / "r.NEF"));
  common::json::Value raw = ready_evidence();
  // update merges these keys into the record, overriding its width and height.
  raw.update(common::json::Value{{"width", 6000},
                         {"height", 4000},
                         {"sensorWidth", 6000},
                         {"sensorHeight", 4000},
                         {"decodedWidth", 2048},
                         {"decodedHeight", 1365},
                         {"sourceSha256", source->sha256},
                         {"sourceBytes", source->bytes},
                         {"rawPreviewDecoder", "rawpy-0.27.1-libraw-0.22.1-job384-v1"},
                         {"rawPreviewCodec", "jpeg"},
                         {"rawPreviewOrientationSource", "embeddedExif"}});
  EXPECT_TRUE(evidence::valid_raw_preview(raw));
  auto stored = evidence::store(lib_.conn(), c, raw, Kind::Pixel);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_TRUE(*stored);
  auto back = evidence::cached(lib_.conn(), c, Kind::Pixel);
  ASSERT_TRUE(back && *back);

  // Each broken provenance field on its own makes the record invalid.
  const common::json::Value broken[] = {
      {{"sensorWidth", 5999}},
      {{"decodedWidth", 63}},
      {{"decodedWidth", 2049}, {"decodedHeight", 64}},    // more than 32 times as wide
      {{"decodedWidth", 8000}, {"decodedHeight", 5001}},  // over 40,000,000 pixels
      {{"sourceSha256", "ABC"}},
      {{"rawPreviewCodec", "png"}},
      {{"rawPreviewOrientationSource", "guess"}},
      {{"rawPreviewDecoder", "x"}},
      {{"sourceBytes", 67108865}},
      {{"state", "error"}},
      {{"width", -1}, {"sensorWidth", -1}},
      {{"analyzerVersion", "pixel-spike-4"}},
  };
  for (const auto& patch : broken) {
    common::json::Value e = raw;
    e.update(patch);
    EXPECT_FALSE(evidence::valid_raw_preview(e)) << common::json::write(patch);
  }
  common::json::Value square = raw;
  // 2048/64 is exactly 32, which is allowed, so the ratio limit is inclusive.
  square.update(common::json::Value{{"decodedWidth", 2048}, {"decodedHeight", 64}});  // exactly 32 times
  EXPECT_TRUE(evidence::valid_raw_preview(square));
  // A different file content behind the same inventory row is not believed.
  common::json::Value other = raw;
  // Sixty-four hex characters form a well-formed digest that does not match the file. The record
  // is valid, but store declines it and returns false.
  other["sourceSha256"] = std::string(64, 'a');
  auto not_stored = evidence::store(lib_.conn(), c, other, Kind::Pixel);
  ASSERT_TRUE(not_stored);
  EXPECT_FALSE(*not_stored);
}

// Only the last extension of the file name counts, compared without regard to case.
TEST(RawPaths, AreKnownByExtensionInAnyCase) {
  for (const char* raw : {"a.NEF", "b.cr3", "c.Dng", "/x/y.raw", "d.RW2"}) EXPECT_TRUE(evidence::is_raw_path(raw)) << raw;
  // "a.nef.jpg" ends in jpg. In "/x.nef/y" the extension belongs to a directory. "a." has an empty
  // extension, and ".nef" is a dot-file with no extension.
  for (const char* other : {"a.jpg", "nef", "a.nef.jpg", "/x.nef/y", "a.", ".nef"}) EXPECT_FALSE(evidence::is_raw_path(other)) << other;
}

}  // namespace
