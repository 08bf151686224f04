// Capture dates written into file names by cameras, phones and messengers:
// IMG_20191224_234846, PXL_20231231_220232177, VID-20200101-WA0001,
// Screenshot_2021-05-01-18-00-00, "WhatsApp Image 2021-05-01 at 18.00.00",
// "Screen Shot 2021-05-01 at 6.00.00 PM", 20210501_180000 …
#include <algorithm>
#include <cctype>
#include <regex>

#include "common/text.hpp"
#include "media.hpp"

namespace sidecar_program {
namespace {

using common::ascii_lowercase;

// Names that these apps put before the date. A date behind one of them, or at
// the very start of the name, is what the device wrote; a date found anywhere
// else in a name may be a person's wording and is only weak evidence.
bool known_prefix(std::string_view before) {
  std::string p = ascii_lowercase(before);
  while (!p.empty() && (p.back() == '_' || p.back() == '-' || p.back() == ' ' || p.back() == '.')) p.pop_back();
  static const char* names[] = {"img",        "vid",          "pxl",           "mvimg",
                                "pano",       "burst",        "screenshot",    "screen shot",
                                "screenshot from", "screen recording", "screenrecorder", "screenrecord",
                                "signal",     "photo",        "video",         "whatsapp image",
                                "whatsapp video", "snapchat", "aud",           "dsc",
                                "img_burst",  "portrait",     "night",         "movie"};
  return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return p == n; });
}

int num(const std::ssub_match& m) { return std::stoi(m.str()); }

}  // namespace

std::vector<CaptureTime> filename_times(std::string_view file_name) {
  std::string name(file_name);
  auto slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);

  // Date, a separator, then a time with an optional millisecond part or AM/PM.
  static const std::regex date_time(
      R"((^|[^0-9])((?:19|20)[0-9]{2})([-_.]?)([0-9]{2})\3([0-9]{2})(?:[ _T-]|_-_| at |\s+at\s+)([0-9]{1,2})([-_.:]?)([0-9]{2})\7([0-9]{2})([0-9]{3})?(?:\s?([AaPp][Mm]))?(?![0-9]))");
  static const std::regex date_only(R"((^|[^0-9])((?:19|20)[0-9]{2})([-_.]?)([0-9]{2})\3([0-9]{2})(?![0-9]))");

  std::vector<CaptureTime> out;
  std::smatch m;
  if (std::regex_search(name, m, date_time)) {
    DateTime t{num(m[2]), num(m[4]), num(m[5]), num(m[6]), num(m[8]), num(m[9])};
    if (m[11].matched) {
      bool pm = common::ascii_lower(m[11].str()[0]) == 'p';
      if (t.hour < 1 || t.hour > 12) t.hour = -1;
      else t.hour = (t.hour % 12) + (pm ? 12 : 0);
    }
    if (valid_date_time(t) && t.second < 60) {
      size_t start = static_cast<size_t>(m.position(2));
      std::string before = name.substr(0, start);
      bool device = start == 0 || known_prefix(before);
      CaptureTime c;
      c.source = "FILENAME_DATETIME";
      c.value = exif_text(t);
      c.raw = m.str(0).substr(m[1].length());
      c.strength = device ? "MEDIUM" : "WEAK";
      // Pixel phones name their files by the UTC clock.
      if (ascii_lowercase(before).starts_with("pxl")) {
        c.value += "+00:00";
        c.timezone_known = true;
      }
      out.push_back(std::move(c));
      return out;
    }
  }
  if (std::regex_search(name, m, date_only)) {
    DateTime t{num(m[2]), num(m[4]), num(m[5]), 0, 0, 0};
    if (valid_date_time(t)) {
      size_t start = static_cast<size_t>(m.position(2));
      std::string after = ascii_lowercase(name.substr(start + static_cast<size_t>(m.length(0) - m.length(1))));
      // WhatsApp: IMG-20200101-WA0001, VID-20200101-WA0001.
      bool device = start == 0 || known_prefix(name.substr(0, start)) || after.starts_with("-wa");
      CaptureTime c;
      c.source = "FILENAME_DATE";
      c.value = exif_text(t);
      c.raw = m.str(0).substr(m[1].length());
      c.strength = device ? "MEDIUM" : "WEAK";
      out.push_back(std::move(c));
    }
  }
  return out;
}

}  // namespace sidecar_program
