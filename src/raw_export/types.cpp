#include "raw_export/types.hpp"

namespace raw_export::types {

namespace {

struct LookName {
  Look look;
  std::string_view text;
};
constexpr LookName kLookNames[] = {{Look::Original, "original"},
                                   {Look::Natural, "natural"},
                                   {Look::Film, "film"},
                                   {Look::BlackAndWhite, "blackAndWhite"},
                                   {Look::Vintage, "vintage"}};

}  // namespace

std::string_view name(Look look) {
  for (const LookName& n : kLookNames) {
    if (n.look == look) return n.text;
  }
  return "original";
}

std::string_view name(Format format) { return format == Format::Heic ? "heic" : "jpg"; }

std::optional<Look> look_named(std::string_view text) {
  for (const LookName& n : kLookNames) {
    if (n.text == text) return n.look;
  }
  return std::nullopt;
}

std::optional<Format> format_named(std::string_view text) {
  if (text == "jpg") return Format::Jpg;
  if (text == "heic") return Format::Heic;
  return std::nullopt;
}

json::Value Capabilities::to_json() const {
  json::Value v = json::Value::object();
  v["available"] = available;
  v["formats"] = json::Value::array();
  for (Format f : formats) v["formats"].push_back(std::string(name(f)));
  v["looks"] = json::Value::array();
  for (Look l : looks) v["looks"].push_back(std::string(name(l)));
  v["reason"] = reason ? json::Value(*reason) : json::Value(nullptr);
  return v;
}

}  // namespace raw_export::types
