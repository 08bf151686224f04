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

std::optional<std::string> parent(std::string_view path) {
  auto parts = components(path);
  if (parts.empty() || (parts.size() == 1 && parts[0] == "/")) return std::nullopt;
  return rebuild(parts, parts.size() - 1);
}

std::optional<std::string> file_name(std::string_view path) {
  auto parts = components(path);
  if (parts.empty()) return std::nullopt;
  const std::string& last = parts.back();
  if (last == "/" || last == "." || last == "..") return std::nullopt;
  return last;
}

bool within(std::string_view path, std::string_view prefix) {
  auto p = components(path);
  auto q = components(prefix);
  if (q.size() > p.size()) return false;
  for (size_t i = 0; i < q.size(); ++i)
    if (p[i] != q[i]) return false;
  return true;
}

bool strictly_within(std::string_view path, std::string_view folder) {
  auto p = components(path);
  auto q = components(folder);
  return p.size() > q.size() && std::equal(q.begin(), q.end(), p.begin());
}

std::string join(std::string_view base, std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  std::string out(base);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

size_t depth(std::string_view path) { return components(path).size(); }

}  // namespace paths

std::string directory_key(std::string_view path) {
  auto parts = paths::components(path);
  return paths::rebuild(parts, parts.size());
}

}  // namespace common
