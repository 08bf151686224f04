/*
 * Pins how execution records are read and written as JSON. Golden texts must come back byte for
 * byte, with keys in the writer's order, optional keys defaulted, unknown keys dropped, and
 * refusals worded with the field or type at fault. A second group compares the direct reader with
 * the general one in both reading modes. read_execution_directly may decline a text, but what it
 * accepts must equal what common::json::from_text reads, and read_execution must match the general
 * reader's record or refusal word for word. The rest checks each state's stored word, the plan
 * signature and the path helpers.
 */
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "common/sha256.hpp"
#include "execution/move_plan.hpp"
#include "execution/paths.hpp"
#include "execution/preview.hpp"
#include "execution/records.hpp"
#include "support/temp_dir.hpp"

namespace {

using execution::Execution;
using execution::Operation;
using execution::PreviewGroup;
using execution::source_directories::Directory;
using execution::source_directories::metadata::Metadata;

// One operation in the writer's exact key order; the tests below edit it by finding pieces, so
// each piece they look for must occur in it as written.
const char* const kOperationText =
    R"({"ordinal":7,"itemId":"ag-1","mediaFileId":"mf-1","source":"/src/a.jpg","destination":"/src/NORVALE/Trip/a.jpg",)"
    R"("preserveDestinationPath":false,"temporary":"/src/NORVALE/Trip/.norvale-e1-7.partial",)"
    R"("sourceRecovery":"/src/.norvale-e1-7.source","semantics":"SAME_VOLUME_MOVE","sizeBytes":12,)"
    R"("sha256":"aa","metadataSignature":"bb","sourceIdentity":"unix:1:2","sourceRoot":"/src",)"
    R"("sourceRootIdentity":"unix:1:1","destinationRoot":"/src","destinationRootIdentity":"unix:1:1",)"
    R"("phase":"PREPARED","state":"NOT_COMMITTED","error":null})";

// A preview group whose only ordinal is 7, the ordinal of the operation above.
const char* const kGroupText =
    R"({"groupId":"g-1","name":"Trip","destinationPath":"/src/NORVALE/Trip","sourceSubfolders":["/src/NORVALE/Trip/RAW"],)"
    R"("logicalItems":1,"physicalFiles":1,"operationOrdinals":[7]})";

// A source folder in object form; each attribute is a pair of byte lists, its name and its value.
const char* const kDirectoryText =
    R"({"path":"/src/old","identity":"unix:1:9","metadata":{"modified_ns":1700000000123456789,"mode":16877,)"
    R"("uid":1000,"gid":1000,"attributes":[[[117,115,101,114,46,97],[1,2]]],"acl":[]},"skipReason":null})";

// A whole execution in writer order, holding one operation, one group and one source folder taken
// from the texts above.
std::string execution_text() {
  return std::string(R"({"id":"e1","planId":"p1","planSignature":"ff","undoOf":null,"redoOf":null,"undoStatus":null,)") +
         R"("status":"PREVIEW","logicalItems":1,"physicalFiles":1,"untouchedItems":0,"untouchedFiles":1,)" +
         R"("untouchedPaths":["/src/notes.txt"],"directories":["/src/NORVALE/Trip"],"removedSourceFolders":0,)" +
         R"("cleanupWarnings":[],"sourceDirectories":[)" + kDirectoryText + R"(],"restoreSourceDirectories":[],)" +
         R"("duplicateEvidence":null,"operations":[)" + kOperationText + R"(],"previewGroups":[)" + kGroupText +
         R"(],"conflicts":[],"error":null})";
}

TEST(RecordsExecution, GoldenTextRoundTrips) {
  const std::string text = execution_text();
  auto e = common::json::from_text<Execution>(text);
  ASSERT_TRUE(e) << e.error();
  // Written back, the text is identical, so the writer's key order and number forms match the
  // golden text exactly.
  EXPECT_EQ(common::json::to_text(*e), text);
  ASSERT_EQ(e->operations.size(), 1u);
  EXPECT_EQ(e->operations[0].ordinal, 7u);
  ASSERT_EQ(e->sourceDirectories.size(), 1u);
  ASSERT_TRUE(e->sourceDirectories[0].metadata);
  EXPECT_EQ(e->sourceDirectories[0].metadata->modified_ns, 1700000000123456789ull);
  // A second pass reads back an equal record.
  auto again = common::json::from_text<Execution>(common::json::to_text(*e));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *e);

  // The live states laid over a loaded execution are written with their words.
  std::string applied = text;
  // Each length is that of the piece found: "undoStatus":null is 17 characters, "status":"PREVIEW"
  // 18, and the phase and state pair 42.
  applied.replace(applied.find(R"("undoStatus":null)"), 17, R"("undoStatus":"PARTIALLY_UNDONE")");
  applied.replace(applied.find(R"("status":"PREVIEW")"), 18, R"("status":"APPLIED")");
  applied.replace(applied.find(R"("phase":"PREPARED","state":"NOT_COMMITTED")"), 42,
                  R"("phase":"SOURCE_CLAIMED","state":"CONFLICTED")");
  auto live = common::json::from_text<Execution>(applied);
  ASSERT_TRUE(live) << live.error();
  EXPECT_EQ(live->undoStatus, execution::UndoStatus::PartiallyUndone);
  EXPECT_EQ(live->status, execution::Status::Applied);
  EXPECT_EQ(live->operations[0].phase, execution::Phase::SourceClaimed);
  EXPECT_EQ(live->operations[0].state, execution::OperationState::Conflicted);
  EXPECT_EQ(common::json::to_text(*live), applied);
}

TEST(RecordsExecution, OptionalKeysTakeDefaultsAndUnknownKeysAreDropped) {
  // zzz is unknown and holds nested values; every optional key is absent.
  const std::string text =
      R"({"zzz":{"a":[1]},"id":"e1","planId":"p1","planSignature":"ff","status":"PREVIEW","logicalItems":0,)"
      R"("physicalFiles":0,"untouchedItems":0,"untouchedFiles":0,"untouchedPaths":[],"directories":[],)"
      R"("operations":[],"conflicts":["No files to move"]})";
  auto e = common::json::from_text<Execution>(text);
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->undoOf);
  EXPECT_FALSE(e->redoOf);
  EXPECT_FALSE(e->undoStatus);
  EXPECT_EQ(e->removedSourceFolders, 0u);
  EXPECT_TRUE(e->cleanupWarnings.empty());
  EXPECT_TRUE(e->sourceDirectories.empty());
  EXPECT_TRUE(e->restoreSourceDirectories.empty());
  EXPECT_FALSE(e->duplicateEvidence);
  EXPECT_TRUE(e->previewGroups.empty());
  EXPECT_FALSE(e->error);
  // The writer puts out every key, defaults included, in its own order, and zzz is gone.
  const std::string written = common::json::to_text(*e);
  EXPECT_EQ(written,
            R"({"id":"e1","planId":"p1","planSignature":"ff","undoOf":null,"redoOf":null,"undoStatus":null,)"
            R"("status":"PREVIEW","logicalItems":0,"physicalFiles":0,"untouchedItems":0,"untouchedFiles":0,)"
            R"("untouchedPaths":[],"directories":[],"removedSourceFolders":0,"cleanupWarnings":[],)"
            R"("sourceDirectories":[],"restoreSourceDirectories":[],"duplicateEvidence":null,"operations":[],)"
            R"("previewGroups":[],"conflicts":["No files to move"],"error":null})");
}

TEST(RecordsExecution, DuplicateEvidenceIsCarriedVerbatim) {
  std::string text = execution_text();
  const std::string evidence =
      R"({"sets":[],"partialMatches":[],"extraFiles":0,"checkedFiles":3,"issues":["x"],"membershipDirectories":[]})";
  // 24 is the length of "duplicateEvidence":null; the evidence given has keys that the record
  // never names, and they come back as given.
  text.replace(text.find(R"("duplicateEvidence":null)"), 24, std::string("\"duplicateEvidence\":") + evidence);
  auto e = common::json::from_text<Execution>(text);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(common::json::to_text(*e), text);
}

// Only the start of each refusal is compared, because errors read from text end with a line and
// column that depend on layout.
TEST(RecordsReaders, RefusalsNameTheFieldOrStruct) {
  struct Case {
    std::string label, text, error_prefix;
    std::function<std::optional<std::string>(const std::string&)> read;
  };
  auto exec = [](const std::string& t) -> std::optional<std::string> {
    auto r = common::json::from_text<Execution>(t);
    return r ? std::nullopt : std::optional(r.error());
  };
  auto op = [](const std::string& t) -> std::optional<std::string> {
    auto r = common::json::from_text<Operation>(t);
    return r ? std::nullopt : std::optional(r.error());
  };
  auto group = [](const std::string& t) -> std::optional<std::string> {
    auto r = common::json::from_text<PreviewGroup>(t);
    return r ? std::nullopt : std::optional(r.error());
  };
  // Removes the first occurrence of piece; the piece must occur in the text.
  auto erase = [](std::string text, const std::string& piece) {
    text.erase(text.find(piece), piece.size());
    return text;
  };
  const std::string full = execution_text();
  std::string repeated = full;
  // Inserted right after the opening brace, so status occurs twice.
  repeated.insert(1, R"("status":"APPLIED",)");
  std::string negative = full;
  // 16 is the length of "logicalItems":1.
  negative.replace(negative.find(R"("logicalItems":1)"), 16, R"("logicalItems":-1)");
  std::string unknown_status = full;
  unknown_status.replace(unknown_status.find(R"("status":"PREVIEW")"), 18, R"("status":"preview")");
  std::string fractional = full;
  fractional.replace(fractional.find(R"("logicalItems":1)"), 16, R"("logicalItems":1.5)");
  const Case cases[] = {
      {"missing status", erase(full, R"("status":"PREVIEW",)"), "missing field `status` at line 1 column ", exec},
      {"repeated key", repeated, "duplicate field `status` at line 1 column ", exec},
      {"negative count", negative, "invalid value: integer `-1`, expected u64 at line 1 column ", exec},
      {"fractional count", fractional, "invalid type: floating point `1.5`, expected u64 at line 1 column ", exec},
      {"not an object", "[1]", "invalid type: sequence, expected struct Execution at line 1 column ", exec},
      {"status in other letters", unknown_status,
       "unknown variant `preview`, expected one of `PREVIEW`, `APPLYING`, `RECOVERY_REQUIRED`, `INTERRUPTED`, "
       "`APPLIED`, `INVALIDATED` at line 1 column ",
       exec},
      {"unknown phase", std::string(kOperationText).replace(std::string(kOperationText).find("PREPARED"), 8, "MOVED"),
       "unknown variant `MOVED`, expected one of `PREPARED`, `COPYING`, ", op},
      {"operation without phase", erase(kOperationText, R"("phase":"PREPARED",)"), "missing field `phase`", op},
      {"operation not an object", "\"x\"", "invalid type: string \"x\", expected struct Operation", op},
      {"group without ordinals", erase(kGroupText, R"(,"operationOrdinals":[7])"), "missing field `operationOrdinals`",
       group},
  };
  for (const auto& c : cases) {
    auto error = c.read(c.text);
    ASSERT_TRUE(error) << c.label;
    // rfind from position 0 can match only at the start, so the error must begin with the prefix.
    EXPECT_EQ(error->rfind(c.error_prefix, 0), 0u) << c.label << ": " << *error;
  }
}

// An execution that uses every kind of member: an Undo with its status, a
// source folder in each of its two forms, evidence of every JSON kind, text
// beyond ASCII and with escapes, keys out of the writer's order and a default
// left out.
std::string rich_execution_text() {
  std::string text = execution_text();
  // Replaces the first occurrence of from; an absent piece fails the test, and the ASSERT returns
  // from the lambda only, leaving the text unchanged.
  auto put = [&text](const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  // undoOf and redoOf swap places, and the undo gains a status.
  put(R"("undoOf":null,"redoOf":null,"undoStatus":null,)",
      R"("redoOf":null,"undoOf":"e0","undoStatus":"UNDO_PENDING",)");
  // One folder in array form, with non-ASCII text, escaped quotes and a surrogate pair; one in
  // object form with its keys reordered and its metadata left out.
  put(R"("restoreSourceDirectories":[])",
      R"("restoreSourceDirectories":[["/src/Été \"1\"","unix:1:8",[5,16832,1,2,[[[97],[0,255]]],[65,66]],"x\u00e9\ud83d\ude00"],)"
      R"({"identity":"unix:1:7","path":"/src/b","skipReason":"Metadata unreadable"}])");
  // Evidence with a negative exponent float, a negative integer, true, null, empty nestings and a
  // control-character escape.
  put(R"("duplicateEvidence":null)",
      R"("duplicateEvidence":{"sets":[{"keep":"/a","copies":["/b","/c"],"score":-1.25e3}],"checked":3,)"
      R"("delta":-4,"ok":true,"none":null,"nested":[[[]],{}],"text":"tab\t\u0001"})");
  // removedSourceFolders is removed, so its default must be taken.
  put(R"("removedSourceFolders":0,)", "");
  put(R"(,"error":null})", R"(,"error":"Interrupted\nby a crash"})");
  // The list now holds two copies of the operation.
  put(R"("operations":[)", std::string(R"("operations":[)") + kOperationText + ",");
  // Only the first copy changes: its keys come out of order and its ordinal becomes 8, so the two
  // copies differ.
  put(R"("ordinal":7,"itemId":"ag-1")", R"("itemId":"ag-1","ordinal":8)");
  // The first source gains non-ASCII letters and an escaped slash.
  put(R"("source":"/src/a.jpg")", R"("source":"/src/ünï \/ cödé.jpg")");
  return text;
}

// What each reader makes of a text: the record written out again, or the refusal.
std::string read_by(const common::Result<Execution>& read) {
  // Folds either outcome into one text, so one comparison covers success and refusal alike.
  return read ? "read " + common::json::to_text(*read) : "refused " + read.error();
}

// The rich text with its first `from` replaced by `to`.
std::string rich_with(const std::string& from, const std::string& to) {
  std::string text = rich_execution_text();
  const size_t at = text.find(from);
  // EXPECT rather than ASSERT, because this function returns a value; a missing piece leaves the
  // text unchanged.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The direct reading either reads a text whole, or its list of operations
// in parts beside the rest; each test of it holds for both.
struct ReadingMode {
  const char* name;
  size_t parts_from;
};
// 1'000'000 is above the 700 operations of the longest list here; 1 is at most the length of any
// list that holds an operation.
constexpr ReadingMode kReadingModes[] = {{"whole", 1'000'000}, {"operations in parts", 1}};
struct InMode {
  explicit InMode(const ReadingMode& mode)
      : before(execution::testing::read_operations_in_parts_from(mode.parts_from)) {}
  // Restores the earlier setting when the scope ends, so one mode does not carry into later tests.
  ~InMode() { execution::testing::read_operations_in_parts_from(before); }
  size_t before;
};

TEST(RecordsDirectRead, ReadsWhatTheGeneralReaderReads) {
  const std::string rich = rich_execution_text();
  // execution_text with the given JSON in place of the null evidence.
  auto evidence = [&](const std::string& value) {
    std::string text = execution_text();
    text.replace(text.find(R"("duplicateEvidence":null)"), 24, "\"duplicateEvidence\":" + value);
    return text;
  };
  std::string spaced = rich;
  // Adds a space, newline, tab and return after each quote that is followed by a comma, colon,
  // bracket or brace; searching again from at+4 lands inside the inserted run, so the same quote
  // is never found twice.
  for (const char* piece : {",", ":", "[", "{"})
    for (size_t at = spaced.find(std::string("\"") + piece); at != std::string::npos;
         at = spaced.find(std::string("\"") + piece, at + 4))
      spaced.insert(at + 1, " \n\t\r");
  const auto with = rich_with;
  // The single operation is replaced by 700 copies numbered 0 to 699; 11 is the length of
  // "ordinal":7.
  std::string many = execution_text();
  std::string operations;
  for (int i = 0; i < 700; ++i) {
    std::string op = kOperationText;
    op.replace(op.find(R"("ordinal":7)"), 11, "\"ordinal\":" + std::to_string(i));
    operations += (i ? "," : "") + op;
  }
  many.replace(many.find(kOperationText), std::string(kOperationText).size(), operations);
  // After evidence of every JSON kind and 40 nested lists, the last four texts put the word
  // operations in spots a scan for the list might take: spaced, escaped, as a value and inside
  // evidence.
  const std::string texts[] = {
      execution_text(),
      rich,
      spaced,
      evidence("true"),
      evidence("-3"),
      evidence("1.5"),
      evidence("7"),
      evidence("\"x\""),
      evidence("[]"),
      evidence(std::string(40, '[') + std::string(40, ']')),
      many,
      with(R"("operations":[)", R"("operations" :  [ )"),
      with(R"("operations")", R"("oper\u0061tions")"),
      with(R"("planId":"p1")", R"("planId":"operations")"),
      with(R"("checked":3,)", R"("checked":3,"operations":[1,[2],{"operations":[]}],)"),
  };
  for (const auto& mode : kReadingModes) {
    SCOPED_TRACE(mode.name);
    // The mode holds for every text in this pass and is undone when the pass ends.
    InMode in_mode(mode);
    for (const auto& text : texts) {
      auto general = common::json::from_text<Execution>(text);
      ASSERT_TRUE(general) << general.error() << "\n" << text;
      // Must accept every one of these texts and read the same record as the general reader.
      auto direct = execution::read_execution_directly(text);
      ASSERT_TRUE(direct) << text;
      EXPECT_EQ(*direct, *general) << text;
      EXPECT_EQ(read_by(execution::read_execution(text)), read_by(general)) << text;
    }
  }
}

// Whatever the direct reading cannot vouch for goes to the general reader:
// its refusals come back word for word, and what it accepts beyond the
// writer's own texts is still read.
TEST(RecordsDirectRead, LeavesEveryOtherTextToTheGeneralReader) {
  const std::string rich = rich_execution_text();
  const auto with = rich_with;
  // Puts a key, deep, holding the given number of nested lists first inside the evidence; 62
  // levels are read and 63 are refused.
  auto deep_evidence = [&](size_t levels) {
    return with(R"("duplicateEvidence":{)",
                R"("duplicateEvidence":{"deep":)" + std::string(levels, '[') + std::string(levels, ']') + ",");
  };
  struct Case {
    std::string label, text;
    bool refused;
  };
  // refused records what the general reader does with each text; of the direct reader only
  // agreement is required.
  const Case cases[] = {
      {"repeated key of the execution", with(R"("planId":"p1",)", R"("planId":"p1","planId":"p1",)"), true},
      {"repeated key of an operation", with(R"("sizeBytes":12,)", R"("sizeBytes":12,"sizeBytes":12,)"), true},
      {"repeated key of a group", with(R"("name":"Trip",)", R"("name":"Trip","name":"Trip",)"), true},
      {"repeated key of a folder", with(R"("identity":"unix:1:7",)", R"("identity":"unix:1:7","identity":"x",)"), true},
      {"repeated key of metadata", with(R"("uid":1000,)", R"("uid":1000,"uid":1000,)"), true},
      {"repeated key in the evidence", with(R"("checked":3,)", R"("checked":3,"checked":3,)"), true},
      {"repeated unknown key", with(R"("planId":"p1",)", R"("planId":"p1","x":1,"x":1,)"), true},
      {"missing key of the execution", with(R"("conflicts":[],)", ""), true},
      {"missing key of an operation", with(R"("sha256":"aa",)", ""), true},
      {"missing key of a group", with(R"(,"operationOrdinals":[7])", ""), true},
      {"missing key of a folder", with(R"("path":"/src/b",)", ""), true},
      {"missing key of metadata", with(R"("gid":1000,)", ""), true},
      {"null for a text", with(R"("planId":"p1")", R"("planId":null)"), true},
      {"null for a count", with(R"("physicalFiles":1,)", R"("physicalFiles":null,)"), true},
      {"null for a list", with(R"("conflicts":[])", R"("conflicts":null)"), true},
      {"null for a defaulted flag", with(R"("preserveDestinationPath":false)", R"("preserveDestinationPath":null)"),
       true},
      {"number for a text", with(R"("itemId":"ag-1")", R"("itemId":1)"), true},
      {"text for a count", with(R"("sizeBytes":12)", R"("sizeBytes":"12")"), true},
      {"flag for a text", with(R"("sha256":"aa")", R"("sha256":true)"), true},
      {"negative count", with(R"("logicalItems":1)", R"("logicalItems":-1)"), true},
      {"fractional count", with(R"("logicalItems":1)", R"("logicalItems":1.0)"), true},
      {"count past 64 bits", with(R"("logicalItems":1)", R"("logicalItems":18446744073709551616)"), true},
      {"mode past 32 bits", with(R"("mode":16877)", R"("mode":4294967296)"), true},
      {"byte past 255", with(R"([0,255])", R"([0,256])"), true},
      {"object for a list", with(R"("untouchedPaths":[)", R"("untouchedPaths":{"a":)"), true},
      {"list for a record", with(R"("previewGroups":[{)", R"("previewGroups":[[)"), true},
      {"unknown status", with(R"("status":"PREVIEW")", R"("status":"Preview")"), true},
      {"unknown undo status", with(R"("UNDO_PENDING")", R"("PENDING")"), true},
      {"unknown phase", with(R"("phase":"PREPARED")", R"("phase":"MOVED")"), true},
      {"folder array one short", with(R"(,"x\u00e9\ud83d\ude00"])", "]"), true},
      {"metadata array one long", with(R"([65,66]],)", R"([65,66],[]],)"), true},
      {"attribute of three parts", with(R"([[[97],[0,255]]])", R"([[[97],[0,255],[]]])"), true},
      {"attribute of one part", with(R"([[[97],[0,255]]])", R"([[[97]]])"), true},
      {"evidence too deep", deep_evidence(63), true},
      {"not an object", "[" + rich + "]", true},
      {"text after the record", rich + "{}", true},
      {"cut short", rich.substr(0, rich.size() - 1), true},
      {"bad UTF-8", with("Été", "\xC3\x28t\xC3\xA9"), true},
      {"lone surrogate", with(R"(\ud83d\ude00)", R"(\ude00)"), true},
      {"raw control character", with("Interrupted\\n", "Interrupted\n"), true},
      {"empty", "", true},
      {"unknown keys", with(R"("planId":"p1",)", R"("planId":"p1","later":{"a":[1,{"b":null}]},)"), false},
      {"unknown key in an operation", with(R"("sizeBytes":12,)", R"("sizeBytes":12,"x":[],)"), false},
      {"minus zero", with(R"("untouchedItems":0)", R"("untouchedItems":-0)"), false},
      {"evidence as deep as allowed", deep_evidence(62), false},
  };
  for (const auto& mode : kReadingModes) {
    SCOPED_TRACE(mode.name);
    InMode in_mode(mode);
    for (const auto& c : cases) {
      auto general = common::json::from_text<Execution>(c.text);
      // The general reader refuses exactly the rows marked refused.
      EXPECT_EQ(!general, c.refused) << c.label << ": " << read_by(general);
      auto direct = execution::read_execution_directly(c.text);
      // The direct reader may decline any text, but one it accepts must be accepted by the general
      // reader and read as an equal record.
      if (direct) {
        ASSERT_TRUE(general) << c.label;
        EXPECT_EQ(*direct, *general) << c.label;
      }
      // In every row the combined reader's answer, refusal wording included, is the general
      // reader's.
      EXPECT_EQ(read_by(execution::read_execution(c.text)), read_by(general)) << c.label;
    }
  }
}

// Every text one edit away from a valid one, in every place: where the
// direct reading takes it, the general reader reads the same record.
TEST(RecordsDirectRead, NoEditMakesTheReadersDisagree) {
  const std::string rich = rich_execution_text();
  // The empty edit, JSON punctuation, digits, a letter, a backslash, a space and three non-ASCII
  // bytes.
  const std::string edits[] = {"",  "\"", ",", ":", "{",  "}", "[",    "]",    "0",
                               "9", "-",  ".", "n", "\\", " ", "\xC3", "\xA9", "\xFF"};
  for (const auto& mode : kReadingModes) {
    SCOPED_TRACE(mode.name);
    InMode in_mode(mode);
    // At each position every edit both replaces the character and is inserted before it; replacing
    // with the empty edit deletes the character.
    for (size_t at = 0; at < rich.size(); ++at) {
      for (const auto& edit : edits) {
        for (bool insert : {false, true}) {
          // Inserting nothing would only repeat the unedited text.
          if (insert && edit.empty()) continue;
          std::string text = rich;
          if (insert)
            text.insert(at, edit);
          else
            text.replace(at, 1, edit);
          auto direct = execution::read_execution_directly(text);
          // A text the direct reader declines asks nothing more of the general one.
          if (!direct) continue;
          auto general = common::json::from_text<Execution>(text);
          ASSERT_TRUE(general) << "at " << at << " edit '" << edit << "' insert " << insert << ": " << general.error();
          ASSERT_EQ(*direct, *general) << "at " << at << " edit '" << edit << "' insert " << insert;
        }
      }
    }
  }
}

TEST(RecordsOperation, OptionalKeysAndHiddenNames) {
  std::string text = kOperationText;
  // Removes both keys that have defaults.
  for (const std::string piece : {R"("preserveDestinationPath":false,)", R"(,"error":null)"})
    text.erase(text.find(piece), piece.size());
  auto o = common::json::from_text<Operation>(text);
  ASSERT_TRUE(o) << o.error();
  EXPECT_FALSE(o->preserveDestinationPath);
  EXPECT_FALSE(o->error);
  // The writer puts both back with their defaults, giving kOperationText again.
  EXPECT_EQ(common::json::to_text(*o), kOperationText);
  // Both names are built from the execution id and ordinal, here e1 and 7.
  EXPECT_EQ(execution::temporary_name("e1", 7), ".norvale-e1-7.partial");
  EXPECT_EQ(execution::source_recovery_name("e1", 7), ".norvale-e1-7.source");
}

TEST(RecordsPreviewGroup, SubfoldersDefaultToEmpty) {
  auto g = common::json::from_text<PreviewGroup>(
      R"({"groupId":"g","name":"n","destinationPath":"/d","logicalItems":2,"physicalFiles":3,"operationOrdinals":[0,1,2]})");
  ASSERT_TRUE(g) << g.error();
  EXPECT_TRUE(g->sourceSubfolders.empty());
  // sourceSubfolders is written even when empty, right after destinationPath.
  EXPECT_EQ(common::json::to_text(*g),
            R"({"groupId":"g","name":"n","destinationPath":"/d","sourceSubfolders":[],"logicalItems":2,)"
            R"("physicalFiles":3,"operationOrdinals":[0,1,2]})");
}

TEST(RecordsDirectory, ObjectAndArrayFormsAgree) {
  auto object =
      common::json::from_text<Directory>(R"({"path":"/a","identity":"unix:1:2","metadata":null,"skipReason":null})");
  auto array = common::json::from_text<Directory>(R"(["/a","unix:1:2",null,null])");
  auto sparse = common::json::from_text<Directory>(R"({"identity":"unix:1:2","path":"/a","other":1})");
  // The array form is the object in order; sparse reorders the keys, omits metadata and
  // skipReason, and adds an unknown key.
  ASSERT_TRUE(object && array && sparse);
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(*object, *sparse);
  // sparse comes back in full object form, with the omitted members written as null.
  EXPECT_EQ(common::json::to_text(*sparse), R"({"path":"/a","identity":"unix:1:2","metadata":null,"skipReason":null})");

  auto full = common::json::from_text<Directory>(kDirectoryText);
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(common::json::to_text(*full), kDirectoryText);
  ASSERT_TRUE(full->metadata);
  ASSERT_EQ(full->metadata->attributes.size(), 1u);
  EXPECT_EQ(std::string(full->metadata->attributes[0].first.begin(), full->metadata->attributes[0].first.end()),
            "user.a");

  // identity is required in object form, while metadata and skipReason are not.
  auto no_identity = common::json::from_text<Directory>(R"({"path":"/a"})");
  ASSERT_FALSE(no_identity);
  EXPECT_EQ(no_identity.error().rfind("missing field `identity`", 0), 0u) << no_identity.error();
  // The array form needs all four places.
  auto short_array = common::json::from_text<Directory>(R"(["/a"])");
  EXPECT_FALSE(short_array);
}

TEST(RecordsMetadata, EveryKeyIsRequiredAndArrayFormReads) {
  const std::string text =
      R"({"modified_ns":5,"mode":16832,"uid":1,"gid":2,"attributes":[[[97],[0,255]]],"acl":[65,66]})";
  auto m = common::json::from_text<Metadata>(text);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(common::json::to_text(*m), text);
  auto from_array = common::json::from_text<Metadata>(R"([5,16832,1,2,[[[97],[0,255]]],[65,66]])");
  ASSERT_TRUE(from_array) << from_array.error();
  EXPECT_EQ(*from_array, *m);
  for (const char* key : {"modified_ns", "mode", "uid", "gid", "attributes", "acl"}) {
    // Read through from_value, the refusal carries no line and column, so the whole message is
    // compared.
    auto v = common::json::parse(text);
    ASSERT_TRUE(v);
    v->erase(key);
    auto r = common::json::from_value<Metadata>(*v);
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), std::string("missing field `") + key + "`");
  }
  // An attribute byte of 256 does not fit and is refused.
  EXPECT_FALSE(common::json::from_text<Metadata>(
      R"({"modified_ns":5,"mode":1,"uid":1,"gid":2,"attributes":[[[256],[]]],"acl":[]})"));
}

TEST(RecordsMovePlan, AnchorsAreLeftOutWhenEmptyAndSubfolderWrittenAsNull) {
  auto plan = common::json::from_text<execution::MovePlan>(
      R"({"id":"p","groups":[{"id":"g-1","name":"Trip","folder":"/s/NORVALE/Trip","items":[{"assetGroupId":"a"}]}]})");
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_TRUE(plan->rawExportAnchors.empty());
  EXPECT_FALSE(plan->groups[0].items[0].subfolder);
  const std::string written = common::json::to_text(*plan);
  // Empty anchors are left out entirely, while a missing subfolder is written as null.
  EXPECT_EQ(written,
            R"({"id":"p","groups":[{"id":"g-1","name":"Trip","folder":"/s/NORVALE/Trip",)"
            R"("items":[{"assetGroupId":"a","subfolder":null}]}]})");
  // Once it holds an anchor, rawExportAnchors is written after groups.
  plan->rawExportAnchors["g-1"] = "a";
  EXPECT_EQ(common::json::to_text(*plan),
            R"({"id":"p","groups":[{"id":"g-1","name":"Trip","folder":"/s/NORVALE/Trip",)"
            R"("items":[{"assetGroupId":"a","subfolder":null}]}],"rawExportAnchors":{"g-1":"a"}})");
  auto back = common::json::from_text<execution::MovePlan>(common::json::to_text(*plan));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *plan);

  auto no_groups = common::json::from_text<execution::MovePlan>(R"({"id":"p"})");
  ASSERT_FALSE(no_groups);
  EXPECT_EQ(no_groups.error().rfind("missing field `groups`", 0), 0u);
  auto bad_item = common::json::from_text<execution::MovePlan>(
      R"({"id":"p","groups":[{"id":"g","name":"n","folder":"f","items":[3]}]})");
  ASSERT_FALSE(bad_item);
  EXPECT_EQ(bad_item.error().rfind("invalid type: integer `3`, expected struct MoveItem", 0), 0u) << bad_item.error();
}

TEST(RecordsMovePlan, SignatureIsTheHashOfTheWrittenText) {
  // The group name holds a tab, quotes and é; the one item has subfolder RAW.
  execution::MovePlan plan{"p", {{"g", "Tab\there \"q\" é", "/s/NORVALE/x", {{"a", std::string("RAW")}}}}, {}};
  const std::string text = common::json::to_text(plan);
  // The tab and quotes are escaped, while é is written as is.
  EXPECT_NE(text.find(R"(Tab\there \"q\" é)"), std::string::npos) << text;
  auto sig = execution::preview::signature(plan);
  ASSERT_TRUE(sig);
  // The signature is the SHA-256 hex of the written text, 64 characters long.
  EXPECT_EQ(*sig, common::sha256_hex(text));
  EXPECT_EQ(sig->size(), 64u);
  plan.groups[0].name = std::string("a\x01", 2);
  EXPECT_NE(common::json::to_text(plan).find("a\\u0001"), std::string::npos);
}

// The words are what project.sqlite and stored snapshots hold: each state
// keeps its own, and reads back as itself.
TEST(RecordsStates, EachStateKeepsItsStoredWord) {
  using namespace execution;
  // Each value must write as its word, parse back, and parse back through parse_stored, whose
  // result holds the value.
  auto check = [](auto value, std::string_view word) {
    using E = decltype(value);
    EXPECT_EQ(to_text(value), word);
    EXPECT_EQ(parse<E>(word), value) << word;
    EXPECT_EQ(parse_stored<E>(word).value(), value) << word;
  };
  check(Status::Preview, "PREVIEW");
  check(Status::Applying, "APPLYING");
  check(Status::RecoveryRequired, "RECOVERY_REQUIRED");
  check(Status::Interrupted, "INTERRUPTED");
  check(Status::Applied, "APPLIED");
  check(Status::Invalidated, "INVALIDATED");
  check(Phase::Prepared, "PREPARED");
  check(Phase::Copying, "COPYING");
  check(Phase::Copied, "COPIED");
  check(Phase::Verified, "VERIFIED");
  check(Phase::Published, "PUBLISHED");
  check(Phase::DeletingSource, "DELETING_SOURCE");
  check(Phase::SourceClaimed, "SOURCE_CLAIMED");
  check(Phase::SourceRemoved, "SOURCE_REMOVED");
  check(Phase::Committed, "COMMITTED");
  check(OperationState::NotCommitted, "NOT_COMMITTED");
  check(OperationState::Committed, "COMMITTED");
  check(OperationState::Conflicted, "CONFLICTED");
  check(FolderState::Prepared, "PREPARED");
  check(FolderState::Created, "CREATED");
  check(SourceFolderState::Prepared, "PREPARED");
  check(SourceFolderState::Claiming, "CLAIMING");
  check(SourceFolderState::Removing, "REMOVING");
  check(SourceFolderState::Removed, "REMOVED");
  check(SourceFolderState::Skipped, "SKIPPED");
  // For undo and history states only the written words are checked.
  EXPECT_EQ(to_text(UndoStatus::Undone), "UNDONE");
  EXPECT_EQ(to_text(UndoStatus::PartiallyUndone), "PARTIALLY_UNDONE");
  EXPECT_EQ(to_text(UndoStatus::UndoPending), "UNDO_PENDING");
  EXPECT_EQ(to_text(HistoryState::Applied), "APPLIED");
  EXPECT_EQ(to_text(HistoryState::Undone), "UNDONE");
  EXPECT_EQ(to_text(HistoryState::Retired), "RETIRED");
  for (auto [value, word] : {std::pair{Semantics::SameVolumeMove, "SAME_VOLUME_MOVE"},
                             std::pair{Semantics::CopyVerifyDelete, "COPY_VERIFY_DELETE"}}) {
    EXPECT_EQ(to_text(value), word);
    EXPECT_EQ(parse<Semantics>(word), value) << word;
  }

  // parse is exact: an empty text, lower case, a trailing space and an unknown word all fail.
  for (std::string_view other : {"", "applied", "APPLIED ", "DONE"}) EXPECT_FALSE(parse<Status>(other)) << other;
  // parse_stored turns an unknown word into this message, which names the word.
  EXPECT_EQ(parse_stored<Phase>("MOVED").error(),
            "The execution records in project.sqlite hold an unknown state: MOVED");
  // A copy passes through the phases in this order; recovery compares them.
  EXPECT_LT(Phase::Prepared, Phase::Copying);
  EXPECT_LT(Phase::Published, Phase::DeletingSource);
  EXPECT_LT(Phase::SourceRemoved, Phase::Committed);
}

// The keys come in this order, with the status under the key state.
TEST(RecordsMoveProgress, KeyOrder) {
  execution::MoveProgress p{"e", execution::Status::Applying, 40, 100};
  EXPECT_EQ(common::json::to_text(p), R"({"executionId":"e","state":"APPLYING","completedFiles":40,"totalFiles":100})");
}

TEST(RecordsPaths, DirectoryKeyAndComponents) {
  struct Case {
    const char* path;
    const char* key;
  };
  // directory_key drops repeated slashes, . components and a trailing slash, but keeps .. and
  // letter case: "/a//b/./c/" gives "/a/b/c", while "a/../b" stays as it is.
  const Case cases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/a/b", "/a/b"},   {"./a/./b", "./a/b"}, {"a/../b", "a/../b"},
      {"/", "/"},               {"//x", "/x"},      {"/A/b", "/A/b"},     {".", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(execution::directory_key(c.path), c.key) << c.path;
  // parent ignores a trailing slash, and "/" has no parent.
  EXPECT_EQ(execution::paths::parent("/a/b/"), "/a");
  EXPECT_EQ(execution::paths::parent("/a"), "/");
  EXPECT_FALSE(execution::paths::parent("/"));
  // within compares whole components and ignores a trailing slash on the base; a path is within
  // itself, and /a/bc is not within /a/b.
  EXPECT_TRUE(execution::paths::within("/a/b/c", "/a/b/"));
  EXPECT_TRUE(execution::paths::within("/a/b", "/a/b"));
  EXPECT_FALSE(execution::paths::within("/a/bc", "/a/b"));
  EXPECT_EQ(execution::paths::file_name("/a/b.jpg"), "b.jpg");
  EXPECT_FALSE(execution::paths::file_name("/"));
}

TEST(RecordsNearestExisting, WalksUpToAnExistingCanonicalFolder) {
  test_support::TempDir tmp;
  std::filesystem::create_directories(tmp / "a");
  auto canonical = std::filesystem::canonical(tmp.path()).string();
  // The missing x/y/z are skipped upward, and the answer is canonical, so the . is gone.
  auto r = execution::preview::nearest_existing((tmp / "a/./x/y/z").string());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, canonical + "/a");
  auto self = execution::preview::nearest_existing((tmp / "a").string());
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, canonical + "/a");
  // A relative path with nothing existing above it is refused with this message.
  auto none = execution::preview::nearest_existing("missing/relative");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Destination volume is unavailable");
  tmp.write("file", "x");
  // A path below a regular file fails with the system's error text.
  auto under_file = execution::preview::nearest_existing((tmp / "file/x").string());
  ASSERT_FALSE(under_file);
  EXPECT_NE(under_file.error().find("(os error 20)"), std::string::npos) << under_file.error();
}

}  // namespace
