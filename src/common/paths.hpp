// Paths as text, compared by whole components (/a/Storage2 is not inside
// /a/Storage), never by resolving links, "..", letter case or Unicode form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The path rebuilt from its components: repeated separators, "." components
// other than a leading one and a trailing separator disappear.
std::string directory_key(std::string_view path);

namespace paths {

// "/" for the root of an absolute path, then the names; a leading "." stays.
std::vector<std::string> components(std::string_view path);
// The path without its last component; none for the root or an empty path.
std::optional<std::string> parent(std::string_view path);
// The last component when it is a name (not the root, "." or "..").
std::optional<std::string> file_name(std::string_view path);
// Whether prefix's components begin path's components (equal paths included).
bool within(std::string_view path, std::string_view prefix);
// Whether path lies inside folder, below it (the folder itself is not).
bool strictly_within(std::string_view path, std::string_view folder);
// base joined with a relative name.
std::string join(std::string_view base, std::string_view name);
// Number of components, the root included.
size_t depth(std::string_view path);

}  // namespace paths
}  // namespace common
