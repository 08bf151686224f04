// The real analyser program, spoken to line by line on fixture photos.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/json.hpp"
#include "fixtures.hpp"
#include "platform/os_release.hpp"
#include "platform/process.hpp"
#include "quality/evidence.hpp"

namespace {

// The exact reply text for any request that breaks the worker or item rules. The raw string uses
// the x delimiter because the text holds quotes and parentheses.
const std::string kWorkersText = R"x(failed("Expected 1/2/4 workers and at most 64 items with id/path"))x";

// The helper's exit status, each stdout line parsed as JSON in order, and everything it wrote to
// stderr.
struct Transcript {
  platform::process::ExitStatus status;
  std::vector<common::json::Value> replies;
  std::string err;
};

// Runs the helper binary with the given stdin and extra environment, then splits stdout on LF. A
// final segment without LF is still parsed: for "a\nb", "a" is read, start moves to 2, find
// returns npos, and substr takes "b". Output ending in LF stops the loop without parsing an empty
// line. If the process cannot run, the test fails and an empty transcript is returned.
Transcript run_input(const std::string& input, std::vector<std::pair<std::string, std::string>> env = {}) {
  platform::process::Options o;
  o.argv = {NORVALE_QUALITY_HELPER};
  o.set_env = std::move(env);
  auto r = platform::process::run(o, input);
  Transcript out;
  if (!r) {
    ADD_FAILURE() << r.error();
    return out;
  }
  out.status = r->status;
  out.err = r->err;
  size_t start = 0;
  while (start < r->out.size()) {
    const size_t lf = r->out.find('\n', start);
    auto parsed = common::json::parse(std::string_view(r->out).substr(start, lf - start));
    if (!parsed) ADD_FAILURE() << parsed.error();
    else out.replies.push_back(*parsed);
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return out;
}

// Ends every line with LF, so only `run_input` can send a last request without one.
Transcript run(const std::vector<std::string>& lines, std::vector<std::pair<std::string, std::string>> env = {}) {
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  return run_input(input, std::move(env));
}

// Builds an array of n items with ids i0 to i(n-1) and path /x. For example, n = 2 gives
// [{"id":"i0","path":"/x"},{"id":"i1","path":"/x"}].
std::string items_of(size_t n) {
  std::string items;
  for (size_t i = 0; i < n; ++i) items += (i ? "," : "") + std::string(R"({"id":"i)") + std::to_string(i) + R"(","path":"/x"})";
  return "[" + items + "]";
}

// The second request ends without a line feed and must still be answered, after the first, in
// input order.
TEST(AnalyserProgram, AnswersALastRequestThatTheInputEndsWithoutALineFeed) {
  Transcript r = run_input(R"({"id":"first","workers":2,"items":[]})"
                           "\n"
                           R"({"id":"last","workers":2,"items":[]})");
  ASSERT_EQ(r.replies.size(), 2u);
  EXPECT_EQ(r.replies[0]["id"], "first");
  EXPECT_EQ(r.replies[1]["id"], "last");
}

// Workers must be present and be the integer 1, 2 or 4. Items must be an array of at most 64
// objects, each with exactly a non-empty id and a path. Every breach gets the same text and echoes
// the request's own numeric id.
TEST(AnalyserProgram, RefusesRequestsThatBreakTheWorkerOrItemRules) {
  const std::vector<std::string> bad = {
      R"({"id":1,"workers":3,"items":[]})",
      R"({"id":2,"workers":2.5,"items":[]})",
      R"({"id":3,"workers":true,"items":[]})",
      R"({"id":4,"workers":"2","items":[]})",
      R"({"id":5,"items":[]})",
      R"({"id":6,"workers":2,"items":)" + items_of(65) + "}",
      R"({"id":7,"workers":2,"items":[{"id":"a"}]})",
      R"({"id":8,"workers":2,"items":[{"id":"","path":"/x"}]})",
      R"({"id":9,"workers":2,"items":[{"id":"a","path":"/x","extra":5}]})",
      R"({"id":10,"workers":2,"items":{"id":"a","path":"/x"}})",
      R"({"id":11,"workers":2,"items":["a"]})",
  };
  Transcript r = run(bad);
  ASSERT_EQ(r.replies.size(), bad.size());
  for (size_t i = 0; i < bad.size(); ++i) {
    EXPECT_EQ(r.replies[i]["error"], kWorkersText) << bad[i];
    EXPECT_EQ(r.replies[i]["id"], i + 1) << bad[i];
  }
  // Sixty-four items and the workers 1 and 4 are within the rules.
  Transcript fine = run({R"({"id":"k","workers":4,"items":)" + items_of(64) + "}", R"({"workers":1,"items":[]})"});
  ASSERT_EQ(fine.replies.size(), 2u);
  EXPECT_EQ(fine.replies[0]["items"].size(), 64u);
  EXPECT_EQ(fine.replies[1]["id"], nullptr);
}

TEST(AnalyserProgram, AnswersTheProbeAndRefusesLinesThatAreNoRequest) {
  // A line with over a MiB of padding is refused as an invalid request with a null id, even though
  // it carries an id. Reading continues with the following line.
  const std::string huge = R"({"id":"big","workers":2,"items":[],"pad":")" + std::string(1048576, 'x') + "\"}";
  Transcript r = run({R"({"id": 7, "workers": 2, "items": []})", "not json", "[1,2]", huge, R"({"id":"after","workers":2,"items":[]})"});
  ASSERT_EQ(r.replies.size(), 5u);
  const common::json::Value& probe = r.replies[0];
  EXPECT_EQ(common::json::write(probe["featureDistances"]), "[]");
  EXPECT_EQ(probe["id"], 7);
  EXPECT_EQ(common::json::write(probe["items"]), "[]");
  EXPECT_TRUE(probe["wallMs"].is_number());
  // The probe reply for an empty item list has exactly these four keys and no others.
  std::vector<std::string> keys;
  for (auto it = probe.begin(); it != probe.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"featureDistances", "id", "items", "wallMs"}));

  // Text that is not JSON gets a null id and some error. Valid JSON that is not an object gets the
  // fixed "Invalid request" text.
  EXPECT_EQ(r.replies[1]["id"], nullptr);
  EXPECT_FALSE(r.replies[1]["error"].get<std::string>().empty());
  EXPECT_EQ(r.replies[2]["error"], R"x(failed("Invalid request"))x");
  EXPECT_EQ(r.replies[3]["error"], R"x(failed("Invalid request"))x");
  EXPECT_EQ(r.replies[3]["id"], nullptr);
  EXPECT_EQ(r.replies[4]["id"], "after");
  // Bad lines are answered individually and do not make the program exit with failure.
  EXPECT_TRUE(r.status.success());
}

// Unreadable, unsupported and missing files each fail only their own item, and items come back in
// request order even with four workers.
TEST(AnalyserProgram, AnalysesEachPhotoOnItsOwnAndKeepsTheRequestOrder) {
  common::json::Value request = {{"id", "batch"}, {"workers", 4}, {"items", common::json::Value::array()}};
  for (const char* name : {"grey.jpg", "corrupt.jpg", "photo.NEF", "portrait.jpg", "missing.jpg", "scene.jpg"})
    request["items"].push_back({{"id", name}, {"path", quality_fixtures::at(name)}});
  Transcript r = run({common::json::write(request)});
  ASSERT_EQ(r.replies.size(), 1u);
  const common::json::Value& items = r.replies[0]["items"];
  ASSERT_EQ(items.size(), 6u);
  for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i]["id"], request["items"][i]["id"]);
  EXPECT_EQ(common::json::write(r.replies[0]["featureDistances"]), "[]");

  EXPECT_EQ(common::json::write(items[1]["evidence"]), R"x({"error":"failed(\"Unsupported or unreadable photo\")","state":"error"})x");
  EXPECT_EQ(items[2]["evidence"]["state"], "unsupported");
  EXPECT_EQ(items[4]["evidence"]["state"], "error");

  // The pixel analyser's version must equal the one the evidence store writes and checks, or
  // stored evidence would not be read back.
  const common::json::Value& grey = items[0]["evidence"];
  EXPECT_EQ(grey["state"], "ready");
  EXPECT_EQ(grey["analyzer"], "pillow");
  // The very version the evidence store keeps and reads back.
  EXPECT_EQ(grey["analyzerVersion"], quality::evidence::analyzer_version(quality::evidence::Kind::Pixel));
  EXPECT_EQ(grey["osVersion"], platform::os_pretty_name());
  EXPECT_EQ(grey["decodeSource"], "imageThumbnail");
  // The grey fixture is expected to give a maximum tile sharpness of exactly 0, with 16 tiles and
  // a 16-entry histogram.
  EXPECT_EQ(grey["sharpnessTileMax"], 0.0);
  EXPECT_EQ(grey["sharpnessTiles"].size(), 16u);
  EXPECT_EQ(grey["histogram"].size(), 16u);
  EXPECT_EQ(common::json::write(grey["faces"]), "[]");
  for (const char* key : {"horizonDegrees", "aesthetics", "utility"}) EXPECT_TRUE(grey[key].is_null()) << key;
  EXPECT_FALSE(grey["thumbnailBase64"].get<std::string>().empty());
  for (const char* key : {"gray", "rgb", "hsv"}) EXPECT_TRUE(grey["descriptor"][key].is_array()) << key;
  EXPECT_FALSE(grey.contains("featurePrint"));

  // The portrait fixture is narrower than it is tall, and both the reported and decoded sizes keep
  // that 480 by 640 shape.
  const common::json::Value& portrait = items[3]["evidence"];
  EXPECT_EQ(portrait["width"], 480);
  EXPECT_EQ(portrait["height"], 640);
  EXPECT_EQ(portrait["decodedWidth"], 480);
  EXPECT_EQ(portrait["decodedHeight"], 640);
}

// The folder-access list can come inline in NORVALE_SANDBOX_BOOKMARKS or from the file named in
// NORVALE_SANDBOX_BOOKMARKS_FILE. An empty file variable falls back to the inline list. A list
// that is malformed, holds a non-base64 or non-string entry, or names an absent file makes the
// program exit with code 1 before answering anything.
TEST(AnalyserProgram, ChecksTheFolderAccessHandDownBeforeAnyRequest) {
  test_support::TempDir dir;
  const auto list_file = dir.write("bookmarks.json", R"(["AAEC"])");
  const auto bad_file = dir.write("bad.json", R"({"not":"a list"})");
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    bool starts;
  } cases[] = {
      {{{"NORVALE_SANDBOX_BOOKMARKS", "[]"}}, true},
      {{{"NORVALE_SANDBOX_BOOKMARKS_FILE", ""}, {"NORVALE_SANDBOX_BOOKMARKS", R"(["AAEC"])"}}, true},
      {{{"NORVALE_SANDBOX_BOOKMARKS_FILE", list_file.string()}}, true},
      {{{"NORVALE_SANDBOX_BOOKMARKS", "nope"}}, false},
      {{{"NORVALE_SANDBOX_BOOKMARKS", R"(["not base64!"])"}}, false},
      {{{"NORVALE_SANDBOX_BOOKMARKS", R"([1])"}}, false},
      {{{"NORVALE_SANDBOX_BOOKMARKS_FILE", bad_file.string()}}, false},
      {{{"NORVALE_SANDBOX_BOOKMARKS_FILE", (dir / "absent.json").string()}}, false},
  };
  for (const auto& c : cases) {
    // The last pair is the variable that decides each case, so it names the trace.
    SCOPED_TRACE(c.env.back().first + "=" + c.env.back().second);
    Transcript r = run({R"({"id":1,"workers":2,"items":[]})"}, c.env);
    if (c.starts) {
      EXPECT_TRUE(r.status.success());
      EXPECT_EQ(r.replies.size(), 1u);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.status.code, 1);
      EXPECT_TRUE(r.replies.empty());
      EXPECT_EQ(r.err, "Could not restore parent folder access.\n");
    }
  }
}

}  // namespace
