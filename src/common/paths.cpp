#include "common/paths.hpp"

#include <algorithm>

namespace common {
namespace paths {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.emplace_back("/");
    while (i < path.size() && path[i] == '/') ++i;
  }
  bool first = out.empty();
  while (i < path.size()) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    // Only a leading "." of a relative path is a component of its own.
    if (!part.empty() && (part != "." || first)) out.emplace_back(part);
    first = false;
    i = end;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return out;
}

namespace {
std::string rebuild(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (parts[i] == "/") {
      out.clear();
      out.push_back('/');
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}
}  // namespace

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

std::optional<std::string> parent(std::string_view path) {
  const size_t count = depth(path);
  if (count == 0) return std::nullopt;
  Walk walk(path);
  std::string out;
  for (size_t i = 0; i + 1 < count; ++i) {
    const std::string_view part = *walk.next();
    if (part == "/") {
      // clear and push_back: GCC 12 reports a false -Wrestrict overlap for assign("/").
      out.clear();
      out.push_back('/');
      continue;
    }
    if (!out.empty() && out.back() != '/') out += '/';
    out += part;
  }
  if (count == 1 && out.empty() && *walk.next() == "/") return std::nullopt;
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
  auto parts = paths::components(path);
  return paths::rebuild(parts, parts.size());
}

}  // namespace common
