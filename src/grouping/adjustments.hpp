// The user's edits of a plan, kept as an ordered list and replayed over the
// automatic grouping on every plan request; a later edit wins.
//
// The JSON text of an edit is stored, and the text of a whole list is hashed
// into the revision of a frozen move, so the writer is byte-exact: "kind"
// first, then the kind's fields in their fixed order, all strings, no white
// space. The same list always gives the same bytes.
//
// The reader is more lenient than the writer in one way only: "kind" may
// stand anywhere in the object and unknown keys are skipped. It also takes an
// array ["combine", "a", "b"] of the kind and its fields in order, a form the
// system never writes. Everything else (a missing or repeated field or kind, a
// kind in other letter case, a field that is not a string) is refused with the
// JSON reader's message.
//
//   auto edits = grouping::read_adjustments(stored);   // or the error text
//   std::string text = grouping::adjustments_text(*edits);
#pragma once

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"

namespace grouping {

namespace adjustment {

// Each kind names its JSON kind text and its fields in their written order.
struct SplitBefore {
  static constexpr std::string_view kKind = "splitBefore";
  static constexpr std::array<std::string_view, 1> kFields{"item_id"};
  std::string item_id;
  auto fields() { return std::array{&item_id}; }
  bool operator==(const SplitBefore&) const = default;
};
struct Combine {
  static constexpr std::string_view kKind = "combine";
  static constexpr std::array<std::string_view, 2> kFields{"first_item_id", "last_item_id"};
  std::string first_item_id;
  std::string last_item_id;
  auto fields() { return std::array{&first_item_id, &last_item_id}; }
  bool operator==(const Combine&) const = default;
};
struct SendToRandom {
  static constexpr std::string_view kKind = "sendToRandom";
  static constexpr std::array<std::string_view, 1> kFields{"item_id"};
  std::string item_id;
  auto fields() { return std::array{&item_id}; }
  bool operator==(const SendToRandom&) const = default;
};
struct SendToDeleted {
  static constexpr std::string_view kKind = "sendToDeleted";
  static constexpr std::array<std::string_view, 1> kFields{"item_id"};
  std::string item_id;
  auto fields() { return std::array{&item_id}; }
  bool operator==(const SendToDeleted&) const = default;
};
struct MoveToGroup {
  static constexpr std::string_view kKind = "moveToGroup";
  static constexpr std::array<std::string_view, 2> kFields{"item_id", "target_item_id"};
  std::string item_id;
  std::string target_item_id;
  auto fields() { return std::array{&item_id, &target_item_id}; }
  bool operator==(const MoveToGroup&) const = default;
};
struct Rename {
  static constexpr std::string_view kKind = "rename";
  static constexpr std::array<std::string_view, 2> kFields{"first_item_id", "name"};
  std::string first_item_id;
  std::string name;  // free text; a blank name is ignored when groups are named
  auto fields() { return std::array{&first_item_id, &name}; }
  bool operator==(const Rename&) const = default;
};
struct StartGroup {
  static constexpr std::string_view kKind = "startGroup";
  static constexpr std::array<std::string_view, 1> kFields{"item_id"};
  std::string item_id;
  auto fields() { return std::array{&item_id}; }
  bool operator==(const StartGroup&) const = default;
};
struct Restore {
  static constexpr std::string_view kKind = "restore";
  static constexpr std::array<std::string_view, 1> kFields{"item_id"};
  std::string item_id;
  auto fields() { return std::array{&item_id}; }
  bool operator==(const Restore&) const = default;
};
struct KeepPhoto {
  static constexpr std::string_view kKind = "keepPhoto";
  static constexpr std::array<std::string_view, 1> kFields{"item_id"};
  std::string item_id;
  auto fields() { return std::array{&item_id}; }
  bool operator==(const KeepPhoto&) const = default;
};
struct SetAsidePhoto {
  static constexpr std::string_view kKind = "setAsidePhoto";
  static constexpr std::array<std::string_view, 1> kFields{"item_id"};
  std::string item_id;
  auto fields() { return std::array{&item_id}; }
  bool operator==(const SetAsidePhoto&) const = default;
};

}  // namespace adjustment

// One edit. The alternatives are in declaration order of the kinds, which is
// also the order the reader lists them in when it meets an unknown kind.
struct Adjustment {
  using Value = std::variant<adjustment::SplitBefore, adjustment::Combine, adjustment::SendToRandom,
                             adjustment::SendToDeleted, adjustment::MoveToGroup, adjustment::Rename,
                             adjustment::StartGroup, adjustment::Restore, adjustment::KeepPhoto,
                             adjustment::SetAsidePhoto>;
  Value value;

  template <class Kind>
  const Kind* get() const {
    return std::get_if<Kind>(&value);
  }
  template <class Kind>
  bool is() const {
    return std::holds_alternative<Kind>(value);
  }
  std::string_view kind_text() const;

  static Adjustment read_json(const common::json::In& in);
  common::json::Value to_json() const;
  // The stored text of one edit.
  std::string text() const;

  // Lists of the same length (the caller compares lengths first) are equal
  // when every position holds the same kind with byte-equal fields.
  static bool equal_same_length(std::span<const Adjustment> a, std::span<const Adjustment> b);

  bool operator==(const Adjustment&) const = default;
};

// The kind texts in declaration order.
extern const std::array<std::string_view, std::variant_size_v<Adjustment::Value>> kAdjustmentKinds;

[[nodiscard]] common::Result<Adjustment> read_adjustment(std::string_view text);
[[nodiscard]] common::Result<std::vector<Adjustment>> read_adjustments(std::string_view text);
// A JSON array of the edits' texts in order ("[]" when empty).
std::string adjustments_text(std::span<const Adjustment> list);
// Whether a splitBefore or combine is among the edits.
bool has_structural(std::span<const Adjustment> list);

}  // namespace grouping
