// The review revision on a real project database: the exact text that is
// hashed, since stored blueprints carry revisions made from it.
#include <gtest/gtest.h>

#include <string>

#include "batches_support.hpp"
#include "common/sha256.hpp"
#include "move_batches/revision.hpp"

namespace {

using namespace batches_test;

std::string revision_of(Db& db, const std::string& session) {
  auto r = move_batches::revision(db.conn, session);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : "";
}

struct Review : Db {
  Review() {
    session("s");
    session("other");
    must(conn.execute("DELETE FROM sort_settings"));
  }
  void settings(const std::string& text) {
    must(conn.execute("INSERT OR REPLACE INTO sort_settings(id,settings_json) VALUES(1,?1)", {text}));
  }
  void raw_settings(const std::string& session_id, const std::string& text) {
    must(conn.execute("INSERT OR REPLACE INTO raw_export_settings(session_id,settings_json) VALUES(?1,?2)",
                      {session_id, text}));
  }
  void evidence(const std::string& session_id, common::sqlite::Param report) {
    must(conn.execute("INSERT OR REPLACE INTO sort_scan_evidence(session_id,run_id,report_json,directories_json) "
                      "VALUES(?1,'run-7',?2,'[\"/a\"]')",
                      {session_id, report}));
  }
  void edit(const std::string& session_id, const std::string& stored) {
    must(conn.execute("INSERT INTO sort_adjustments(session_id,adjustment_json) VALUES(?1,?2)", {session_id, stored}));
  }
};

TEST(Revision, HashesTheReviewInputsInTheirStoredForm) {
  struct Case {
    const char* name;
    void (*fill)(Review&);
    std::string hashed;
  };
  const Case cases[] = {
      {"nothing stored", [](Review&) {}, "[null,null,null,[]]"},
      // Quote and backslash escaped; \b \t \n \f \r by letter; other control
      // characters as lower-case \u00xx; slash, DEL and non-ASCII copied.
      {"settings text as a JSON string",
       [](Review& r) { r.settings("{\"a\": \"x\\\\y\"}\b\t\n\f\r\x01\x1f/\x7f\xc3\xa9"); },
       "[\"{\\\"a\\\": \\\"x\\\\\\\\y\\\"}\\b\\t\\n\\f\\r\\u0001\\u001f/\x7f\xc3\xa9\",null,null,[]]"},
      {"RAW settings of this session only",
       [](Review& r) {
         r.raw_settings("s", "{\"enabled\":true}");
         r.raw_settings("other", "{\"enabled\":false}");
       },
       "[null,\"{\\\"enabled\\\":true}\",null,[]]"},
      {"evidence with a NULL report keeps its place", [](Review& r) { r.evidence("s", common::sqlite::Null{}); },
       "[null,null,[\"run-7\",null,\"[\\\"/a\\\"]\"],[]]"},
      {"evidence with a report", [](Review& r) { r.evidence("s", std::string("{\"sets\":[]}")); },
       "[null,null,[\"run-7\",\"{\\\"sets\\\":[]}\",\"[\\\"/a\\\"]\"],[]]"},
      // Edits are written again from the parsed record, whatever the stored
      // spelling (array form, spacing, key order, unknown keys), in order.
      {"edits in their written form",
       [](Review& r) {
         r.edit("s", "[\"rename\", \"g1\", \"Trip \\\"A\\\"\"]");
         r.edit("other", "{\"kind\":\"restore\",\"item_id\":\"x\"}");
         r.edit("s", "{ \"item_id\": \"g2\", \"extra\": 1, \"kind\": \"splitBefore\" }");
       },
       "[null,null,null,[{\"kind\":\"rename\",\"first_item_id\":\"g1\",\"name\":\"Trip \\\"A\\\"\"},"
       "{\"kind\":\"splitBefore\",\"item_id\":\"g2\"}]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Review r;
    c.fill(r);
    const std::string got = revision_of(r, "s");
    EXPECT_EQ(got, common::sha256_hex(c.hashed));
    EXPECT_EQ(got.size(), 64u);
  }
}

TEST(Revision, AnyChangeOfAStoredInputIsANewRevision) {
  Review r;
  r.settings("{\"preset\":\"balanced\"}");
  r.raw_settings("s", "{\"enabled\":true}");
  r.evidence("s", common::sqlite::Null{});
  r.edit("s", "{\"kind\":\"restore\",\"item_id\":\"a\"}");
  const std::string before = revision_of(r, "s");
  EXPECT_EQ(revision_of(r, "s"), before);

  // Another session's inputs are not this review's.
  r.raw_settings("other", "{\"enabled\":false}");
  r.edit("other", "{\"kind\":\"restore\",\"item_id\":\"b\"}");
  EXPECT_EQ(revision_of(r, "s"), before);

  // The same settings with other spacing are a change: texts enter as stored.
  r.settings("{\"preset\": \"balanced\"}");
  const std::string respaced = revision_of(r, "s");
  EXPECT_NE(respaced, before);
  r.edit("s", "{\"kind\":\"restore\",\"item_id\":\"c\"}");
  EXPECT_NE(revision_of(r, "s"), respaced);
}

TEST(Revision, AnUnreadableEditIsAnError) {
  Review r;
  r.edit("s", "{\"kind\":\"teleport\"}");
  auto got = move_batches::revision(r.conn, "s");
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().find("teleport"), std::string::npos) << got.error();
}

}  // namespace
