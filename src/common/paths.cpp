#include "common/paths.hpp"

namespace common {
namespace paths {

namespace {

// The components of a path one at a time, as components() lists them, without
// copying any: the move engine asks these questions several times per file.
class Walk {
 public:
  explicit Walk(std::string_view path) : path_(path) {
    if (!path_.empty() && path_[0] == '/') {
      root_ = true;
      skip_separators();
    }
    first_ = !root_;
  }

  std::optional<std::string_view> next() {
    if (root_) {
      root_ = false;
      return std::string_view("/");
    }
    while (i_ < path_.size()) {
      size_t end = path_.find('/', i_);
      if (end == std::string_view::npos) end = path_.size();
      const std::string_view part = path_.substr(i_, end - i_);
      // Only a leading "." of a relative path is a component of its own.
      const bool kept = !part.empty() && (part != "." || first_);
      first_ = false;
      i_ = end;
      skip_separators();
      if (kept) return part;
    }
    return std::nullopt;
  }

 private:
  void skip_separators() {
    while (i_ < path_.size() && path_[i_] == '/') ++i_;
  }

  std::string_view path_;
  size_t i_ = 0;
  bool root_ = false;
  bool first_ = true;
};

// Adds one component to a path being rebuilt from its components.
void append(std::string& out, std::string_view part) {
  if (part == "/") {
    // clear and push_back: GCC 12 reports a false -Wrestrict overlap for assign("/").
    out.clear();
    out.push_back('/');
    return;
  }
  if (!out.empty() && out.back() != '/') out += '/';
  out += part;
}

// Whether every component of prefix begins path's; `more` more of path's follow.
bool begins_with(std::string_view path, std::string_view prefix, size_t more) {
  Walk p(path);
  Walk q(prefix);
  while (auto part = q.next()) {
    auto own = p.next();
    if (!own || *own != *part) return false;
  }
  for (size_t i = 0; i < more; ++i)
    if (!p.next()) return false;
  return true;
}

}  // namespace

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  Walk walk(path);
  while (auto part = walk.next()) out.emplace_back(*part);
  return out;
}

std::optional<std::string> parent(std::string_view path) {
  const size_t count = depth(path);
  if (count == 0) return std::nullopt;
  Walk walk(path);
  std::string out;
  for (size_t i = 0; i + 1 < count; ++i) append(out, *walk.next());
  // The root alone has no parent.
  if (count == 1 && *walk.next() == "/") return std::nullopt;
  return out;
}

std::optional<std::string> file_name(std::string_view path) {
  Walk walk(path);
  std::optional<std::string_view> last;
  while (auto part = walk.next()) last = part;
  if (!last || *last == "/" || *last == "." || *last == "..") return std::nullopt;
  return std::string(*last);
}

bool within(std::string_view path, std::string_view prefix) { return begins_with(path, prefix, 0); }

bool strictly_within(std::string_view path, std::string_view folder) { return begins_with(path, folder, 1); }

std::string join(std::string_view base, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

size_t depth(std::string_view path) {
  Walk walk(path);
  size_t count = 0;
  while (walk.next()) ++count;
  return count;
}

}  // namespace paths

std::string directory_key(std::string_view path) {
  std::string out;
  paths::Walk walk(path);
  while (auto part = walk.next()) paths::append(out, *part);
  return out;
}

}  // namespace common
