/*
 * Tests the text form of grouping adjustments in both directions. Each kind is written with
 * `text()` and read back with `read_adjustment`, and whole lists go through `adjustments_text` and
 * `read_adjustments`. One shared golden table drives the round-trip tests. Its size is pinned to
 * `kAdjustmentKinds`, so a kind added without a golden entry fails. The reader is also checked on
 * loose inputs it must accept and on bad inputs whose error text must contain a fragment. Separate
 * cases show that `equal_same_length` depends on order, kind and every byte.
 */
#include "grouping/adjustments.hpp"

#include <gtest/gtest.h>

namespace {

using grouping::Adjustment;
namespace adj = grouping::adjustment;

// One edit of every kind, with the exact text the writer gives for it.
const std::pair<Adjustment, const char*> kGolden[] = {
    {{adj::SplitBefore{"x"}}, R"({"kind":"splitBefore","item_id":"x"})"},
    {{adj::Combine{"a", "b"}}, R"({"kind":"combine","first_item_id":"a","last_item_id":"b"})"},
    {{adj::SendToRandom{"x"}}, R"({"kind":"sendToRandom","item_id":"x"})"},
    {{adj::SendToDeleted{"x"}}, R"({"kind":"sendToDeleted","item_id":"x"})"},
    {{adj::MoveToGroup{"x", "y"}}, R"({"kind":"moveToGroup","item_id":"x","target_item_id":"y"})"},
    {{adj::Rename{"x", "Trip \"to\" Brno\n/é"}}, R"({"kind":"rename","first_item_id":"x","name":"Trip \"to\" Brno\n/é"})"},
    {{adj::StartGroup{"x"}}, R"({"kind":"startGroup","item_id":"x"})"},
    {{adj::Restore{"x"}}, R"({"kind":"restore","item_id":"x"})"},
    {{adj::KeepPhoto{"x"}}, R"({"kind":"keepPhoto","item_id":"x"})"},
    {{adj::SetAsidePhoto{"x"}}, R"({"kind":"setAsidePhoto","item_id":"x"})"},
};

// Each golden pair is checked both ways: the writer must give exactly the stored text, and reading
// that text must give an equal edit. The Rename entry shows that the writer escapes the quotes and
// the newline but leaves the slash and the é as they are.
TEST(GroupingAdjustments, EveryKindWritesAndReadsBack) {
  for (const auto& [edit, text] : kGolden) {
    EXPECT_EQ(edit.text(), text);
    auto back = grouping::read_adjustment(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, edit) << text;
  }
  // Comparing counts catches a kind that exists in the reader's list but has no golden entry here.
  EXPECT_EQ(grouping::kAdjustmentKinds.size(), std::size(kGolden));
}

// Writing the same list twice must give the same bytes, and an empty list writes as "[]". The list
// of all ten golden edits must then read back equal, in the same order.
TEST(GroupingAdjustments, ListTextIsStableAndReadsBack) {
  const std::vector<Adjustment> list{{adj::SplitBefore{"x"}}, {adj::Rename{"x", "Summer"}}};
  const std::string text = grouping::adjustments_text(list);
  EXPECT_EQ(text, R"([{"kind":"splitBefore","item_id":"x"},{"kind":"rename","first_item_id":"x","name":"Summer"}])");
  EXPECT_EQ(grouping::adjustments_text(list), text);
  EXPECT_EQ(grouping::adjustments_text({}), "[]");

  std::vector<Adjustment> all;
  for (const auto& [edit, unused] : kGolden) all.push_back(edit);
  auto back = grouping::read_adjustments(grouping::adjustments_text(all));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, all);
}

// Each case must read back to one exact edit. Keys may come in any order. Unknown keys are ignored
// even when they are nested or hold non-strings, including a field of another kind such as
// target_item_id on sendToRandom. A name may be empty, and whitespace around tokens is allowed. A
// positional array of the kind followed by its fields in declaration order is also accepted.
TEST(GroupingAdjustments, ReaderAcceptsTheLenientForms) {
  struct Case {
    const char* text;
    Adjustment expected;
  } const cases[] = {
      {R"({"item_id":"x","kind":"splitBefore"})", {adj::SplitBefore{"x"}}},
      {R"({"last_item_id":"b","first_item_id":"a","kind":"combine"})", {adj::Combine{"a", "b"}}},
      {R"({"kind":"restore","item_id":"x","extra":{"n":[1]},"more":5})", {adj::Restore{"x"}}},
      {R"({"kind":"rename","first_item_id":"x","name":""})", {adj::Rename{"x", ""}}},
      {R"({"kind":"sendToRandom","item_id":"x","target_item_id":7})", {adj::SendToRandom{"x"}}},
      {R"(["combine","a","b"])", {adj::Combine{"a", "b"}}},
      {R"(["keepPhoto","x"])", {adj::KeepPhoto{"x"}}},
      {" { \"kind\" : \"startGroup\" , \"item_id\" : \"x\" } ", {adj::StartGroup{"x"}}},
  };
  for (const auto& c : cases) {
    auto a = grouping::read_adjustment(c.text);
    ASSERT_TRUE(a) << c.text << ": " << a.error();
    EXPECT_EQ(*a, c.expected) << c.text;
  }
}

// Errors are matched by substring, so a message may carry more, such as a position. The cases
// cover non-object input, missing and duplicate fields, case-sensitive kind names, wrong field
// types and array lengths. Array lengths count the kind too: ["combine","a"] has length 2 where 3
// is needed. The last case is truncated text.
TEST(GroupingAdjustments, ReaderRefusals) {
  struct Case {
    const char* text;
    const char* message;
  } const cases[] = {
      {R"("splitBefore")", "invalid type: string \"splitBefore\", expected internally tagged enum Adjustment"},
      {"5", "invalid type: integer `5`"},
      {"null", "invalid type: null"},
      {R"({"item_id":"x"})", "missing field `kind`"},
      {R"({"kind":"splitBefore","kind":"splitBefore","item_id":"x"})", "duplicate field `kind`"},
      {R"({"kind":"splitBefore","item_id":"x","item_id":"y"})", "duplicate field `item_id`"},
      {R"({"kind":1,"item_id":"x"})", "invalid type: integer `1`, expected a string"},
      {R"({"kind":"SplitBefore","item_id":"x"})",
       "unknown variant `SplitBefore`, expected one of `splitBefore`, `combine`, `sendToRandom`, `sendToDeleted`, "
       "`moveToGroup`, `rename`, `startGroup`, `restore`, `keepPhoto`, `setAsidePhoto`"},
      {R"({"kind":"combine","first_item_id":"a"})", "missing field `last_item_id`"},
      {R"({"kind":"moveToGroup","target_item_id":"a"})", "missing field `item_id`"},
      {R"({"kind":"rename","first_item_id":"a","name":null})", "invalid type: null, expected a string"},
      {R"({"kind":"restore","item_id":["x"]})", "invalid type: sequence, expected a string"},
      {R"(["combine","a"])", "invalid length 2, expected `combine` and 2 fields"},
      {R"(["restore","a","b"])", "invalid length 3, expected `restore` and 1 field"},
      {R"([])", "invalid length 0"},
      {R"(["restore",5])", "invalid type: integer `5`, expected a string"},
      {R"(["Restore","x"])", "unknown variant `Restore`"},
      {R"({"kind":"restore")", "at line 1"},
  };
  for (const auto& c : cases) {
    auto a = grouping::read_adjustment(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_NE(a.error().find(c.message), std::string::npos) << c.text << ": " << a.error();
  }
  // The position of the fault is named in the text.
  auto combine = grouping::read_adjustment("{\"kind\":\"combine\",\n\"first_item_id\":\"a\"}");
  ASSERT_FALSE(combine);
  EXPECT_NE(combine.error().find("at line 2"), std::string::npos) << combine.error();
}

// The list reader refuses a lone object, null, and any list with one bad element. For a lone
// object it says a sequence was expected.
TEST(GroupingAdjustments, ListReaderRefusals) {
  for (const char* text : {R"({"kind":"restore","item_id":"x"})", "null", R"([{"kind":"restore"}])",
                           R"([{"kind":"restore","item_id":"x"},5])"})
    EXPECT_FALSE(grouping::read_adjustments(text)) << text;
  auto err = grouping::read_adjustments(R"({"kind":"restore","item_id":"x"})");
  EXPECT_NE(err.error().find("expected a sequence"), std::string::npos) << err.error();
}

// Lists are compared element by element in order. Swapping two edits, keeping the item id under
// another kind, or adding one trailing space to a name each makes them unequal. Two empty lists
// are equal.
TEST(GroupingAdjustments, EqualSameLength) {
  const std::vector<Adjustment> ab{{adj::SendToRandom{"a"}}, {adj::SendToDeleted{"b"}}};
  const std::vector<Adjustment> ba{{adj::SendToDeleted{"b"}}, {adj::SendToRandom{"a"}}};
  const std::vector<Adjustment> ab_again{{adj::SendToRandom{"a"}}, {adj::SendToDeleted{"b"}}};
  EXPECT_TRUE(Adjustment::equal_same_length(ab, ab_again));
  EXPECT_FALSE(Adjustment::equal_same_length(ab, ba));
  // Same fields, other kind; same kind, one byte apart.
  const std::vector<Adjustment> kept{{adj::KeepPhoto{"a"}}};
  const std::vector<Adjustment> set_aside{{adj::SetAsidePhoto{"a"}}};
  const std::vector<Adjustment> renamed{{adj::Rename{"a", "Summer"}}};
  const std::vector<Adjustment> renamed_other{{adj::Rename{"a", "Summer "}}};
  EXPECT_FALSE(Adjustment::equal_same_length(kept, set_aside));
  EXPECT_FALSE(Adjustment::equal_same_length(renamed, renamed_other));
  EXPECT_TRUE(Adjustment::equal_same_length({}, {}));
}

}  // namespace
