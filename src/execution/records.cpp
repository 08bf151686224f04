#include "execution/records.hpp"

#include <fmt/format.h>

namespace execution {
namespace {

// A record is read from an object; anything else names the record it should have been.
void require_struct(const json::In& in, std::string_view name) {
  if (!in.value().is_object()) in.fail_type(fmt::format("struct {}", name));
}

// Some records are also accepted as an array of their values in key order.
void require_struct_or_array(const json::In& in, std::string_view name, size_t fields) {
  const json::Value& v = in.value();
  if (v.is_object()) return;
  if (!v.is_array()) in.fail_type(fmt::format("struct {}", name));
  if (v.size() != fields) {
    in.fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, fields));
  }
}

json::Value bytes_value(const std::vector<uint8_t>& bytes) {
  json::Value a = json::Value::array();
  for (uint8_t b : bytes) a.push_back(b);
  return a;
}

}  // namespace

std::string temporary_name(const std::string& execution_id, uint64_t ordinal) {
  return fmt::format(".norvale-{}-{}.partial", execution_id, ordinal);
}

std::string source_recovery_name(const std::string& execution_id, uint64_t ordinal) {
  return fmt::format(".norvale-{}-{}.source", execution_id, ordinal);
}

// ---- source folders ----

namespace source_directories::metadata {

namespace {
std::vector<std::pair<Bytes, Bytes>> read_attributes(const json::In& in) {
  const json::Value& a = in.array();
  std::vector<std::pair<Bytes, Bytes>> out;
  out.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    json::In pair = in[i];
    if (pair.size() != 2) pair.fail(fmt::format("invalid length {}, expected a tuple of size 2", pair.size()));
    out.emplace_back(pair[0].as<Bytes>(), pair[1].as<Bytes>());
  }
  return out;
}
}  // namespace

Metadata Metadata::read_json(const json::In& in) {
  require_struct_or_array(in, "Metadata", 6);
  if (in.value().is_array()) {
    return {in[0].as<uint64_t>(), in[1].as<uint32_t>(), in[2].as<uint32_t>(),
            in[3].as<uint32_t>(), read_attributes(in[4]),   in[5].as<Bytes>()};
  }
  return {in.req<uint64_t>("modified_ns"), in.req<uint32_t>("mode"), in.req<uint32_t>("uid"),
          in.req<uint32_t>("gid"),         read_attributes(in.at("attributes")), in.req<Bytes>("acl")};
}

json::Value Metadata::to_json() const {
  json::Value v = json::Value::object();
  v["modified_ns"] = modified_ns;
  v["mode"] = mode;
  v["uid"] = uid;
  v["gid"] = gid;
  json::Value attrs = json::Value::array();
  for (const auto& [name, value] : attributes) attrs.push_back(json::Value::array({bytes_value(name), bytes_value(value)}));
  v["attributes"] = std::move(attrs);
  v["acl"] = bytes_value(acl);
  return v;
}

}  // namespace source_directories::metadata

namespace source_directories {

Directory Directory::read_json(const json::In& in) {
  require_struct_or_array(in, "Directory", 4);
  if (in.value().is_array()) {
    return {in[0].as<std::string>(), in[1].as<std::string>(), in[2].as<std::optional<metadata::Metadata>>(),
            in[3].as<std::optional<std::string>>()};
  }
  return {in.req<std::string>("path"), in.req<std::string>("identity"), in.maybe<metadata::Metadata>("metadata"),
          in.maybe<std::string>("skipReason")};
}

json::Value Directory::to_json() const {
  json::Value v = json::Value::object();
  v["path"] = path;
  v["identity"] = identity;
  v["metadata"] = json::to_value(metadata);
  v["skipReason"] = json::to_value(skipReason);
  return v;
}

}  // namespace source_directories

// ---- operations and groups ----

Operation Operation::read_json(const json::In& in) {
  require_struct(in, "Operation");
  Operation o;
  o.ordinal = in.req<uint64_t>("ordinal");
  o.itemId = in.req<std::string>("itemId");
  o.mediaFileId = in.req<std::string>("mediaFileId");
  o.source = in.req<std::string>("source");
  o.destination = in.req<std::string>("destination");
  o.preserveDestinationPath = in.opt<bool>("preserveDestinationPath", false);
  o.temporary = in.req<std::string>("temporary");
  o.sourceRecovery = in.req<std::string>("sourceRecovery");
  o.semantics = read<Semantics>(in.at("semantics"));
  o.sizeBytes = in.req<uint64_t>("sizeBytes");
  o.sha256 = in.req<std::string>("sha256");
  o.metadataSignature = in.req<std::string>("metadataSignature");
  o.sourceIdentity = in.req<std::string>("sourceIdentity");
  o.sourceRoot = in.req<std::string>("sourceRoot");
  o.sourceRootIdentity = in.req<std::string>("sourceRootIdentity");
  o.destinationRoot = in.req<std::string>("destinationRoot");
  o.destinationRootIdentity = in.req<std::string>("destinationRootIdentity");
  o.phase = read<Phase>(in.at("phase"));
  o.state = read<OperationState>(in.at("state"));
  o.error = in.maybe<std::string>("error");
  return o;
}

json::Value Operation::to_json() const {
  json::Value v = json::Value::object();
  v["ordinal"] = ordinal;
  v["itemId"] = itemId;
  v["mediaFileId"] = mediaFileId;
  v["source"] = source;
  v["destination"] = destination;
  v["preserveDestinationPath"] = preserveDestinationPath;
  v["temporary"] = temporary;
  v["sourceRecovery"] = sourceRecovery;
  v["semantics"] = stored(semantics);
  v["sizeBytes"] = sizeBytes;
  v["sha256"] = sha256;
  v["metadataSignature"] = metadataSignature;
  v["sourceIdentity"] = sourceIdentity;
  v["sourceRoot"] = sourceRoot;
  v["sourceRootIdentity"] = sourceRootIdentity;
  v["destinationRoot"] = destinationRoot;
  v["destinationRootIdentity"] = destinationRootIdentity;
  v["phase"] = stored(phase);
  v["state"] = stored(state);
  v["error"] = json::to_value(error);
  return v;
}

PreviewGroup PreviewGroup::read_json(const json::In& in) {
  require_struct(in, "PreviewGroup");
  PreviewGroup g;
  g.groupId = in.req<std::string>("groupId");
  g.name = in.req<std::string>("name");
  g.destinationPath = in.req<std::string>("destinationPath");
  g.sourceSubfolders = in.opt<std::vector<std::string>>("sourceSubfolders", {});
  g.logicalItems = in.req<uint64_t>("logicalItems");
  g.physicalFiles = in.req<uint64_t>("physicalFiles");
  g.operationOrdinals = in.req<std::vector<uint64_t>>("operationOrdinals");
  return g;
}

json::Value PreviewGroup::to_json() const {
  json::Value v = json::Value::object();
  v["groupId"] = groupId;
  v["name"] = name;
  v["destinationPath"] = destinationPath;
  v["sourceSubfolders"] = json::to_value(sourceSubfolders);
  v["logicalItems"] = logicalItems;
  v["physicalFiles"] = physicalFiles;
  v["operationOrdinals"] = json::to_value(operationOrdinals);
  return v;
}

// ---- the execution ----

Execution Execution::read_json(const json::In& in) {
  require_struct(in, "Execution");
  Execution e;
  e.id = in.req<std::string>("id");
  e.planId = in.req<std::string>("planId");
  e.planSignature = in.req<std::string>("planSignature");
  e.undoOf = in.maybe<std::string>("undoOf");
  e.redoOf = in.maybe<std::string>("redoOf");
  if (in.has("undoStatus") && !in.at("undoStatus").is_null()) e.undoStatus = read<UndoStatus>(in.at("undoStatus"));
  e.status = read<Status>(in.at("status"));
  e.logicalItems = in.req<uint64_t>("logicalItems");
  e.physicalFiles = in.req<uint64_t>("physicalFiles");
  e.untouchedItems = in.req<uint64_t>("untouchedItems");
  e.untouchedFiles = in.req<uint64_t>("untouchedFiles");
  e.untouchedPaths = in.req<std::vector<std::string>>("untouchedPaths");
  e.directories = in.req<std::vector<std::string>>("directories");
  e.removedSourceFolders = in.opt<uint64_t>("removedSourceFolders", 0);
  e.cleanupWarnings = in.opt<std::vector<std::string>>("cleanupWarnings", {});
  e.sourceDirectories = in.opt<std::vector<source_directories::Directory>>("sourceDirectories", {});
  e.restoreSourceDirectories = in.opt<std::vector<source_directories::Directory>>("restoreSourceDirectories", {});
  e.duplicateEvidence = in.maybe<json::Value>("duplicateEvidence");
  e.operations = in.req<std::vector<Operation>>("operations");
  e.previewGroups = in.opt<std::vector<PreviewGroup>>("previewGroups", {});
  e.conflicts = in.req<std::vector<std::string>>("conflicts");
  e.error = in.maybe<std::string>("error");
  return e;
}

json::Value Execution::to_json() const {
  json::Value v = json::Value::object();
  v["id"] = id;
  v["planId"] = planId;
  v["planSignature"] = planSignature;
  v["undoOf"] = json::to_value(undoOf);
  v["redoOf"] = json::to_value(redoOf);
  v["undoStatus"] = undoStatus ? json::Value(stored(*undoStatus)) : json::Value(nullptr);
  v["status"] = stored(status);
  v["logicalItems"] = logicalItems;
  v["physicalFiles"] = physicalFiles;
  v["untouchedItems"] = untouchedItems;
  v["untouchedFiles"] = untouchedFiles;
  v["untouchedPaths"] = json::to_value(untouchedPaths);
  v["directories"] = json::to_value(directories);
  v["removedSourceFolders"] = removedSourceFolders;
  v["cleanupWarnings"] = json::to_value(cleanupWarnings);
  v["sourceDirectories"] = json::to_value(sourceDirectories);
  v["restoreSourceDirectories"] = json::to_value(restoreSourceDirectories);
  v["duplicateEvidence"] = duplicateEvidence ? *duplicateEvidence : json::Value(nullptr);
  v["operations"] = json::to_value(operations);
  v["previewGroups"] = json::to_value(previewGroups);
  v["conflicts"] = json::to_value(conflicts);
  v["error"] = json::to_value(error);
  return v;
}

}  // namespace execution
