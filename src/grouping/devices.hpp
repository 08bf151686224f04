// Device labels ("Canon EOS R5", "iPhone 12", "Other device") made from the
// camera make and model, and the per-device subfolders of a group.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "grouping/records.hpp"

namespace grouping {

namespace devices {

// The text that names the camera of an item; never empty.
std::string label(std::optional<std::string_view> make, std::optional<std::string_view> model,
                  std::string_view path);
// The label of an item whose make and model are both absent once cleaned:
// it depends only on whether its path is a WhatsApp one.
std::string unnamed_label(bool whatsapp);
// The label of an item that names no device of its own, most often a phone's
// video without make or model: it never makes a group mixed, so beside one
// named device it stays with that device's items.
inline constexpr std::string_view kOtherDevice = "Other device";
// NULs removed, white-space runs made single spaces, ends trimmed; empty is none.
std::optional<std::string> clean(std::optional<std::string_view> text);
// A cleaned make without corporate suffixes, in title form when it is all
// lower case or an all-capital word of four letters or more.
std::string brand(std::string_view make);
// The text after `prefix` (ASCII case ignored) and a space, leading white
// space removed; none when the text does not start that way.
std::optional<std::string> strip_prefix_ignore_case(std::string_view text, std::string_view prefix);
// A path inside a WhatsApp folder or named like a WhatsApp file.
bool is_whatsapp(std::string_view path);

// One member of a group as the device folders see it: its item id and the
// item's device label, in the group's order.
struct Member {
  std::string_view item_id;
  std::string_view label;
};
// One folder per device label, most items first (equal counts by label),
// named portably and uniquely against the reserved names.
std::vector<DeviceFolder> folders(std::span<const Member> members, std::span<const std::string> reserved);

}  // namespace devices
}  // namespace grouping
