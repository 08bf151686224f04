/*
 * Reads and writes the user's plan edits as JSON. Each kind struct names its kind text and field
 * names, and its fields() hands out pointers to its strings in that same order, so one generic
 * loop under std::visit reads or writes any kind. The kind table is built from the variant's
 * alternatives, so a kind's position in kAdjustmentKinds is its variant index, which both
 * kind_text and make_kind rely on.
 */
#include "grouping/adjustments.hpp"
#include "common/error.hpp"

#include <utility>

#include <fmt/format.h>

#include "store/grouping_config.hpp"

namespace grouping {
namespace {

template <size_t... I>
constexpr auto kind_texts(std::index_sequence<I...>) {
  // Index i of the result is the kKind of variant alternative i.
  return std::array<std::string_view, sizeof...(I)>{std::variant_alternative_t<I, Adjustment::Value>::kKind...};
}

constexpr size_t kKindCount = std::variant_size_v<Adjustment::Value>;

// A default value of the kind at `index`, to be filled field by field.
template <size_t... I>
Adjustment::Value make_kind(size_t index, std::index_sequence<I...>) {
  // One maker per alternative, indexed like the variant, because std::in_place_index needs its
  // index at compile time while the kind arrives only at run time.
  static constexpr Adjustment::Value (*kMakers[])() = {
      [] { return Adjustment::Value(std::in_place_index<I>); }...};
  return kMakers[index]();
}

Adjustment::Value make_kind(size_t index) { return make_kind(index, std::make_index_sequence<kKindCount>()); }

Adjustment read_object(const common::json::In& in) {
  // words::read turns the kind text into its position in kAdjustmentKinds, which selects the
  // alternative to fill.
  const size_t kind = store::grouping_config::words::read(in.at("kind"), kAdjustmentKinds);
  Adjustment a{make_kind(kind)};
  std::visit(
      [&](auto& edit) {
        const auto& names = std::decay_t<decltype(edit)>::kFields;
        auto slots = edit.fields();
        // Keys are unique in a parsed object, so each field is set at most
        // once; every other key, "kind" included, is passed over.
        for (size_t f = 0; f < names.size(); ++f) *slots[f] = in.req<std::string>(names[f]);
      },
      a.value);
  return a;
}

Adjustment read_array(const common::json::In& in) {
  // Checked before in[0] is touched, since an empty array holds no kind to read.
  if (in.size() == 0) in.fail("invalid length 0, expected an adjustment kind and its fields");
  const size_t kind = store::grouping_config::words::read(in[0], kAdjustmentKinds);
  Adjustment a{make_kind(kind)};
  std::visit(
      [&](auto& edit) {
        const auto& names = std::decay_t<decltype(edit)>::kFields;
        // The array holds the kind and exactly its fields: ["combine", "a", "b"] has length 3, two
        // fields plus one, while ["combine", "a"] fails with "invalid length 2, expected `combine`
        // and 2 fields".
        if (in.size() != names.size() + 1)
          in.fail(fmt::format("invalid length {}, expected `{}` and {} field{}", in.size(), kAdjustmentKinds[kind],
                              names.size(), names.size() == 1 ? "" : "s"));
        auto slots = edit.fields();
        for (size_t f = 0; f < names.size(); ++f) *slots[f] = in[f + 1].as<std::string>();
      },
      a.value);
  return a;
}

}  // namespace

const std::array<std::string_view, kKindCount> kAdjustmentKinds = kind_texts(std::make_index_sequence<kKindCount>());

std::string_view Adjustment::kind_text() const { return kAdjustmentKinds[value.index()]; }

Adjustment Adjustment::read_json(const common::json::In& in) {
  if (in.value().is_object()) return read_object(in);
  if (in.value().is_array()) return read_array(in);
  in.fail_type("internally tagged enum Adjustment");
}

common::json::Value Adjustment::to_json() const {
  common::json::Value v = common::json::Value::object();
  // "kind" is set before any field, and the fields follow in kFields order.
  v["kind"] = std::string(kind_text());
  std::visit(
      [&](const auto& edit) {
        const auto& names = std::decay_t<decltype(edit)>::kFields;
        // fields() is not const, so it is called on a copy of the edit.
        auto copy = edit;
        auto slots = copy.fields();
        for (size_t f = 0; f < names.size(); ++f) v[std::string(names[f])] = *slots[f];
      },
      value);
  return v;
}

std::string Adjustment::text() const { return common::json::write(to_json()); }

bool Adjustment::equal_same_length(std::span<const Adjustment> a, std::span<const Adjustment> b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

common::Result<Adjustment> read_adjustment(std::string_view text) { return common::json::from_text<Adjustment>(text); }

common::Result<std::vector<Adjustment>> read_adjustments(std::string_view text) {
  return common::json::from_text<std::vector<Adjustment>>(text);
}

std::string adjustments_text(std::span<const Adjustment> list) {
  common::json::Value a = common::json::Value::array();
  for (const Adjustment& e : list) a.push_back(e.to_json());
  return common::json::write(a);
}

bool has_structural(std::span<const Adjustment> list) {
  for (const Adjustment& e : list)
    if (e.is<adjustment::SplitBefore>() || e.is<adjustment::Combine>()) return true;
  return false;
}

}  // namespace grouping
