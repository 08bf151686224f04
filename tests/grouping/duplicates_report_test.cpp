/*
 * Tests reading and writing the grouping::duplicates_report types through common::json. from_text
 * parses text into a Report or gives an error message, and to_text writes a value back with a
 * fixed key order. full_report uses every key, so writing back what was read can be compared byte
 * for byte. The refusal cases edit that text one fault at a time.
 */
#include "grouping/duplicates_report.hpp"

#include <gtest/gtest.h>

namespace {

using grouping::duplicates_report::Report;

// One evidence object is reused in every slot. sizeBytes is the largest value a u64 holds, and a
// case below shows that one more is refused.
const char* const kEvidence =
    R"({"id":"f1","relativePath":"a/IMG_1.JPG","absolutePath":"/src/a/IMG_1.JPG","role":"PRIMARY",)"
    R"("sizeBytes":18446744073709551615,"sha256":"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",)"
    R"("identity":"unix:2049:131","metadataSignature":"sig-1"})";

// The report has one set with a retained unit and one copy, one pair of partial matches, an issue
// and one membership directory.
std::string full_report() {
  const std::string e = kEvidence;
  return R"({"sets":[{"retained":{"id":"ag-1","files":[)" + e + R"(]},"copies":[{"id":"file:f2","files":[)" + e +
         R"(]}]}],"partialMatches":[[)" + e + "," + e +
         R"(]],"extraFiles":1,"checkedFiles":5,"issues":["Could not read b.jpg"],)"
         R"("membershipDirectories":[{"path":"/src/a","names":["IMG_1.JPG","IMG_2.JPG"]}]})";
}

TEST(DuplicatesReport, WritesEveryKeyInOrderAndReadsBackByteForByte) {
  const std::string text = full_report();
  auto report = common::json::from_text<Report>(text);
  ASSERT_TRUE(report) << report.error();
  // The size comes back exactly, with no rounding.
  EXPECT_EQ(report->sets.at(0).copies.at(0).files.at(0).size_bytes, 18446744073709551615ull);
  EXPECT_EQ(report->sets.at(0).retained.files.at(0).metadata_signature, "sig-1");
  // Byte-for-byte equality pins both the writer's key order and its number format.
  EXPECT_EQ(common::json::to_text(*report), text);

  const Report copy = *report;
  EXPECT_EQ(copy, *report);
}

// Fields left at their defaults are still written, as empty arrays and zero counts.
TEST(DuplicatesReport, EmptyReportWritesAllSixKeys) {
  Report empty;
  empty.checked_files = 3;
  empty.issues = {"Comparison of a.jpg and b.jpg failed"};
  EXPECT_EQ(common::json::to_text(empty),
            R"({"sets":[],"partialMatches":[],"extraFiles":0,"checkedFiles":3,)"
            R"("issues":["Comparison of a.jpg and b.jpg failed"],"membershipDirectories":[]})");
}

// membershipDirectories may be absent when reading; it then reads as empty and is still written.
TEST(DuplicatesReport, MissingMembershipDirectoriesReadsEmptyAndIsWrittenBack) {
  auto report =
      common::json::from_text<Report>(R"({"sets":[],"partialMatches":[],"extraFiles":0,"checkedFiles":0,"issues":[]})");
  ASSERT_TRUE(report) << report.error();
  EXPECT_TRUE(report->membership_directories.empty());
  EXPECT_NE(common::json::to_text(*report).find(R"("membershipDirectories":[])"), std::string::npos);
}

// names are sorted in byte order and cleared of repeats, so "A" precedes "a". A value built by
// hand is written the same way.
TEST(DuplicatesReport, NamesAreReadAsASet) {
  auto d = common::json::from_text<grouping::duplicates_report::DirectoryEvidence>(
      R"({"path":"/p","names":["b","a","b","A"]})");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->names, (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_EQ(common::json::to_text(*d), R"({"path":"/p","names":["A","a","b"]})");
  const grouping::duplicates_report::DirectoryEvidence by_hand{"/q", {"z", "y", "z"}};
  EXPECT_EQ(common::json::to_text(by_hand), R"({"path":"/q","names":["y","z"]})");
}

// Each case edits the full report text; the reader's message names the fault.
TEST(DuplicatesReport, RefusesMissingRepeatedAndMistypedKeys) {
  const std::string base = full_report();
  // replace edits the first occurrence of from in a copy of base; the EXPECT flags a pattern that
  // the base lacks.
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string s = base;
    auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    const char* message;
  } const cases[] = {
      {replace(R"("checkedFiles":5,)", ""), "missing field `checkedFiles`"},
      {replace(R"("checkedFiles":5,)", R"("CheckedFiles":5,)"), "missing field `checkedFiles`"},
      {replace(R"("sets":)", R"("Sets":)"), "missing field `sets`"},
      {replace(R"("extraFiles":1,)", R"("extraFiles":1,"extraFiles":1,)"), "duplicate field `extraFiles`"},
      {replace(R"("extraFiles":1,)", R"("extraFiles":-1,)"), "invalid value: integer `-1`, expected u64"},
      {replace(R"("extraFiles":1,)", R"("extraFiles":1.5,)"), "invalid type: floating point `1.5`, expected u64"},
      {replace(R"("extraFiles":1,)", R"("extraFiles":18446744073709551616,)"), "expected u64"},
      {replace(R"("role":"PRIMARY",)", ""), "missing field `role`"},
      {replace(R"("identity":"unix:2049:131",)", R"("identity":7,)"), "invalid type: integer `7`, expected a string"},
      {replace(R"({"id":"file:f2","files":[)", R"({"id":"file:f2","fil":[)"), "missing field `files`"},
      {replace(R"("copies":[)", R"("copies":[1,)"), "invalid type: integer `1`, expected struct Unit"},
      {replace(R"({"path":"/src/a",)", R"({)"), "missing field `path`"},
      {replace(R"("partialMatches":[[)", R"("partialMatches":[["x",)"), "expected struct Evidence"},
      {"[]", "invalid type: sequence, expected struct Report"},
      {"{", "at line 1 column 1"},
  };
  // Each text must fail, and the message only has to contain the expected part. A key differing in
  // case is unknown, so that field is reported as missing.
  for (const auto& c : cases) {
    auto r = common::json::from_text<Report>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
  }
}

TEST(DuplicatesReport, UnknownKeysAreSkipped) {
  std::string text = full_report();
  // An unknown key with a nested value is inserted just after the opening brace; it is skipped and
  // not written back.
  text.insert(1, R"("future":{"a":[1,2]},)");
  auto r = common::json::from_text<Report>(text);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(common::json::to_text(*r), full_report());
}

}  // namespace
