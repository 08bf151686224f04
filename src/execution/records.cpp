#include "execution/records.hpp"

#include <tuple>

#include <fmt/format.h>

namespace execution {
namespace {

// Some records are also accepted as an array of their values in key order.
void require_struct_or_array(const common::json::In& in, std::string_view name, size_t fields) {
  const common::json::Value& v = in.value();
  if (v.is_object()) return;
  if (!v.is_array()) in.fail_type(fmt::format("struct {}", name));
  if (v.size() != fields) {
    in.fail(fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), name, fields));
  }
}

common::json::Value bytes_value(const std::vector<uint8_t>& bytes) {
  common::json::Value a = common::json::Value::array();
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
std::vector<std::pair<Bytes, Bytes>> read_attributes(const common::json::In& in) {
  const common::json::Value& a = in.array();
  std::vector<std::pair<Bytes, Bytes>> out;
  out.reserve(a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    common::json::In pair = in[i];
    if (pair.size() != 2) pair.fail(fmt::format("invalid length {}, expected a tuple of size 2", pair.size()));
    out.emplace_back(pair[0].as<Bytes>(), pair[1].as<Bytes>());
  }
  return out;
}
}  // namespace

Metadata Metadata::read_json(const common::json::In& in) {
  require_struct_or_array(in, "Metadata", 6);
  if (in.value().is_array()) {
    return {in[0].as<uint64_t>(), in[1].as<uint32_t>(), in[2].as<uint32_t>(),
            in[3].as<uint32_t>(), read_attributes(in[4]),   in[5].as<Bytes>()};
  }
  return {in.req<uint64_t>("modified_ns"), in.req<uint32_t>("mode"), in.req<uint32_t>("uid"),
          in.req<uint32_t>("gid"),         read_attributes(in.at("attributes")), in.req<Bytes>("acl")};
}

common::json::Value Metadata::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["modified_ns"] = modified_ns;
  v["mode"] = mode;
  v["uid"] = uid;
  v["gid"] = gid;
  common::json::Value attrs = common::json::Value::array();
  for (const auto& [name, value] : attributes)
    attrs.push_back(common::json::Value::array({bytes_value(name), bytes_value(value)}));
  v["attributes"] = std::move(attrs);
  v["acl"] = bytes_value(acl);
  return v;
}

}  // namespace source_directories::metadata

namespace source_directories {

Directory Directory::read_json(const common::json::In& in) {
  require_struct_or_array(in, "Directory", 4);
  if (in.value().is_array()) {
    return {in[0].as<std::string>(), in[1].as<std::string>(), in[2].as<std::optional<metadata::Metadata>>(),
            in[3].as<std::optional<std::string>>()};
  }
  return {in.req<std::string>("path"), in.req<std::string>("identity"), in.maybe<metadata::Metadata>("metadata"),
          in.maybe<std::string>("skipReason")};
}

common::json::Value Directory::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["path"] = path;
  v["identity"] = identity;
  v["metadata"] = common::json::to_value(metadata);
  v["skipReason"] = common::json::to_value(skipReason);
  return v;
}

}  // namespace source_directories

// ---- operations and groups ----

namespace {

using common::json::Field;
constexpr auto kDefaulted = common::json::Presence::Defaulted;

constexpr auto kOperationFields = std::tuple{
    Field{"ordinal", &Operation::ordinal},
    Field{"itemId", &Operation::itemId},
    Field{"mediaFileId", &Operation::mediaFileId},
    Field{"source", &Operation::source},
    Field{"destination", &Operation::destination},
    Field{"preserveDestinationPath", &Operation::preserveDestinationPath, kDefaulted},
    Field{"temporary", &Operation::temporary},
    Field{"sourceRecovery", &Operation::sourceRecovery},
    Field{"semantics", &Operation::semantics},
    Field{"sizeBytes", &Operation::sizeBytes},
    Field{"sha256", &Operation::sha256},
    Field{"metadataSignature", &Operation::metadataSignature},
    Field{"sourceIdentity", &Operation::sourceIdentity},
    Field{"sourceRoot", &Operation::sourceRoot},
    Field{"sourceRootIdentity", &Operation::sourceRootIdentity},
    Field{"destinationRoot", &Operation::destinationRoot},
    Field{"destinationRootIdentity", &Operation::destinationRootIdentity},
    Field{"phase", &Operation::phase},
    Field{"state", &Operation::state},
    Field{"error", &Operation::error},
};

constexpr auto kPreviewGroupFields = std::tuple{
    Field{"groupId", &PreviewGroup::groupId},
    Field{"name", &PreviewGroup::name},
    Field{"destinationPath", &PreviewGroup::destinationPath},
    Field{"sourceSubfolders", &PreviewGroup::sourceSubfolders, kDefaulted},
    Field{"logicalItems", &PreviewGroup::logicalItems},
    Field{"physicalFiles", &PreviewGroup::physicalFiles},
    Field{"operationOrdinals", &PreviewGroup::operationOrdinals},
};

// The evidence of duplicates travels verbatim: this layer never reads it.
constexpr auto kExecutionFields = std::tuple{
    Field{"id", &Execution::id},
    Field{"planId", &Execution::planId},
    Field{"planSignature", &Execution::planSignature},
    Field{"undoOf", &Execution::undoOf},
    Field{"redoOf", &Execution::redoOf},
    Field{"undoStatus", &Execution::undoStatus},
    Field{"status", &Execution::status},
    Field{"logicalItems", &Execution::logicalItems},
    Field{"physicalFiles", &Execution::physicalFiles},
    Field{"untouchedItems", &Execution::untouchedItems},
    Field{"untouchedFiles", &Execution::untouchedFiles},
    Field{"untouchedPaths", &Execution::untouchedPaths},
    Field{"directories", &Execution::directories},
    Field{"removedSourceFolders", &Execution::removedSourceFolders, kDefaulted},
    Field{"cleanupWarnings", &Execution::cleanupWarnings, kDefaulted},
    Field{"sourceDirectories", &Execution::sourceDirectories, kDefaulted},
    Field{"restoreSourceDirectories", &Execution::restoreSourceDirectories, kDefaulted},
    Field{"duplicateEvidence", &Execution::duplicateEvidence},
    Field{"operations", &Execution::operations},
    Field{"previewGroups", &Execution::previewGroups, kDefaulted},
    Field{"conflicts", &Execution::conflicts},
    Field{"error", &Execution::error},
};

}  // namespace

Operation Operation::read_json(const common::json::In& in) {
  return common::json::read_struct<Operation>(in, "Operation", kOperationFields);
}

common::json::Value Operation::to_json() const { return common::json::write_fields(*this, kOperationFields); }

PreviewGroup PreviewGroup::read_json(const common::json::In& in) {
  return common::json::read_struct<PreviewGroup>(in, "PreviewGroup", kPreviewGroupFields);
}

common::json::Value PreviewGroup::to_json() const { return common::json::write_fields(*this, kPreviewGroupFields); }

// ---- the execution ----

Execution Execution::read_json(const common::json::In& in) {
  return common::json::read_struct<Execution>(in, "Execution", kExecutionFields);
}

common::json::Value Execution::to_json() const { return common::json::write_fields(*this, kExecutionFields); }

}  // namespace execution
