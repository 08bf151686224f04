#include "grouping/duplicates_report.hpp"

#include <algorithm>

namespace duplicates {
namespace {

// A record is an object; anything else names the record that was expected.
const json::In& record(const json::In& in, std::string_view name) {
  if (!in.value().is_object()) in.fail_type("struct " + std::string(name));
  return in;
}

// "names" is a set: unique, in ascending byte order.
std::vector<std::string> as_set(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

Evidence Evidence::read_json(const json::In& in) {
  record(in, "Evidence");
  return {in.req<std::string>("id"),       in.req<std::string>("relativePath"), in.req<std::string>("absolutePath"),
          in.req<std::string>("role"),     in.req<uint64_t>("sizeBytes"),       in.req<std::string>("sha256"),
          in.req<std::string>("identity"), in.req<std::string>("metadataSignature")};
}

json::Value Evidence::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["relativePath"] = relative_path;
  v["absolutePath"] = absolute_path;
  v["role"] = role;
  v["sizeBytes"] = size_bytes;
  v["sha256"] = sha256;
  v["identity"] = identity;
  v["metadataSignature"] = metadata_signature;
  return v;
}

Unit Unit::read_json(const json::In& in) {
  record(in, "Unit");
  return {in.req<std::string>("id"), in.req<std::vector<Evidence>>("files")};
}

json::Value Unit::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["files"] = json::to_value(files);
  return v;
}

DuplicateSet DuplicateSet::read_json(const json::In& in) {
  record(in, "DuplicateSet");
  return {in.req<Unit>("retained"), in.req<std::vector<Unit>>("copies")};
}

json::Value DuplicateSet::to_json() const {
  json::Value v = json::Value::object();
  v["retained"] = retained.to_json();
  v["copies"] = json::to_value(copies);
  return v;
}

DirectoryEvidence DirectoryEvidence::read_json(const json::In& in) {
  record(in, "DirectoryEvidence");
  return {in.req<std::string>("path"), as_set(in.req<std::vector<std::string>>("names"))};
}

json::Value DirectoryEvidence::to_json() const {
  json::Value v = json::Value::object();
  v["path"] = path;
  // A record built in memory may hold the names in any order.
  v["names"] = json::to_value(as_set(names));
  return v;
}

Report Report::read_json(const json::In& in) {
  record(in, "Report");
  return {in.req<std::vector<DuplicateSet>>("sets"),
          in.req<std::vector<std::vector<Evidence>>>("partialMatches"),
          in.req<uint64_t>("extraFiles"),
          in.req<uint64_t>("checkedFiles"),
          in.req<std::vector<std::string>>("issues"),
          in.opt<std::vector<DirectoryEvidence>>("membershipDirectories", {})};
}

json::Value Report::to_json() const {
  json::Value v = json::Value::object();
  v["sets"] = json::to_value(sets);
  v["partialMatches"] = json::to_value(partial_matches);
  v["extraFiles"] = extra_files;
  v["checkedFiles"] = checked_files;
  v["issues"] = json::to_value(issues);
  v["membershipDirectories"] = json::to_value(membership_directories);
  return v;
}

std::set<std::string> Report::excluded_items() const {
  constexpr std::string_view kFilePrefix = "file:";
  std::set<std::string> out;
  for (const auto& set : sets)
    for (const auto& copy : set.copies)
      out.insert(copy.id.starts_with(kFilePrefix) ? copy.id.substr(kFilePrefix.size()) : copy.id);
  return out;
}

}  // namespace duplicates
