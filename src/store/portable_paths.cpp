/*
 * Decides whether a name is accepted by common file systems and folds names into a key under which
 * case and normalisation variants compare equal. It also tests whether one path lies below another
 * by whole components, and names the cloud-sync service a path lies under. provider first looks
 * for folder names those services use; when none matches, it uses relative_to to test for a home
 * Desktop or Documents folder mirrored in iCloud Drive.
 */
#include "store/portable_paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include "common/text.hpp"
#include "platform/files.hpp"

namespace store::portable_paths {
namespace {

// True when the part before the first dot, with trailing spaces dropped, is a device name reserved
// on Windows, compared without case. For example "con .txt" gives the base "con ", then "CON", and
// is reserved, while "CONSOLE" is not.
bool reserved_base(std::string_view name) {
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string upper = common::ascii_uppercase(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" || upper == "CONOUT$")
    return true;
  // COM/LPT and one digit 1-9 or a superscript ¹ ² ³: four characters.
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  // After the three-letter prefix the remainder must be exactly one digit 1-9 or one of the listed
  // byte sequences, so "COM0" and "COM10" are not reserved.
  std::string_view rest = std::string_view(upper).substr(3);
  if (rest.size() == 1) return rest[0] >= '1' && rest[0] <= '9';
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

}  // namespace

bool valid_component(std::string_view name) {
  // The 255 limit counts bytes of the UTF-8 text, not characters. A trailing space or dot is
  // refused, so "photo." fails here before the reserved-name test.
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  if (name.back() == ' ' || name.back() == '.') return false;
  for (char32_t c : common::code_points(name)) {
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return false;
      default:
        break;
    }
  }
  return !reserved_base(name);
}

// Two names collide when their keys are equal; "IMG.JPG" and "img.jpg" both give "img.jpg".
std::string collision_key(std::string_view name) {
  // Most names are ASCII, which normalisation leaves as it is and lowering
  // changes only in A to Z; a move asks this of every name in each folder
  // it checks.
  if (common::is_ascii(name)) return common::ascii_lowercase(name);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) std::abort();
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  icu::UnicodeString once = nfc->normalize(u, status);
  // Lowering uses the root locale so the key does not depend on the user's language. Lowering can
  // leave text outside NFC, which is why it is normalised a second time.
  once.toLower(icu::Locale::getRoot());
  icu::UnicodeString twice = nfc->normalize(once, status);
  // ICU calls do nothing once the status holds a failure, so this one check covers both
  // normalisations.
  if (U_FAILURE(status)) std::abort();
  std::string out;
  twice.toUTF8String(out);
  return out;
}

// Compares whole components, so "/a/bc" is not under "/a/b". For path "/a/b/c" and base "/a/b/",
// the empty last component of base is skipped and the result is "c".
std::optional<std::filesystem::path> relative_to(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (const auto& b : base) {
    if (b.empty()) continue;  // a trailing separator of base
    if (p == path.end() || *p != b) return std::nullopt;
    ++p;
  }
  std::filesystem::path rest;
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return rest;
}

}  // namespace store::portable_paths

namespace store::cloud_sync {
namespace {

// Maps a folder name under Library/CloudStorage to a service by case-insensitive prefix. Any other
// name yields the text before its first dash, or the whole name if it has none, so "Foo-me" gives
// "Foo".
std::string cloud_storage_provider(const std::string& folder) {
  std::string l = common::ascii_lowercase(folder);
  if (l.starts_with("dropbox")) return "Dropbox";
  if (l.starts_with("onedrive")) return "OneDrive";
  if (l.starts_with("googledrive")) return "Google Drive";
  if (l.starts_with("box")) return "Box";
  return folder.substr(0, folder.find('-'));
}

}  // namespace

// Components that are empty or not valid UTF-8 are dropped before matching. The first component
// that matches decides, so the outermost recognised folder wins. A Library/CloudStorage pair with
// nothing after it ends the search with no provider.
std::optional<std::string> provider(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& c : path) {
    std::string s = c.string();
    if (s.empty() || !common::is_valid_utf8(s)) continue;
    parts.push_back(s);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& c = parts[i];
    const std::string* next = i + 1 < parts.size() ? &parts[i + 1] : nullptr;
    if (c == "iCloudDrive") return "iCloud Drive";
    if (c == "Library" && next && *next == "Mobile Documents") return "iCloud Drive";
    if (c == "Library" && next && *next == "CloudStorage") {
      if (i + 2 < parts.size()) return cloud_storage_provider(parts[i + 2]);
      return std::nullopt;
    }
    if (c == "Dropbox") return "Dropbox";
    if (c.size() >= 9 && c.starts_with("Dropbox (")) return "Dropbox";
    if (c.starts_with("OneDrive")) return "OneDrive";
    if (c == "Google Drive" || c == "My Drive") return "Google Drive";
  }
  // With no recognised folder name, the path counts as iCloud Drive only when it lies under
  // $HOME/Desktop or $HOME/Documents and the matching folder exists in the iCloud Drive container.
  // With HOME unset there is no answer.
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  std::filesystem::path h(home);
  std::filesystem::path icloud = h / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
  for (const char* synced : {"Desktop", "Documents"}) {
    if (portable_paths::relative_to(path, h / synced) && platform::is_directory(icloud / synced)) return "iCloud Drive";
  }
  return std::nullopt;
}

}  // namespace store::cloud_sync
