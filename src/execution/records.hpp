// The records of one execution (a move, an Undo or a Redo): the planned file
// operations, the per-group summaries, the source folders it may tidy up and
// the execution itself. The stored JSON text of an execution never changes;
// the live state is laid over it when it is loaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/json.hpp"
#include "execution/states.hpp"
#include "platform/filesystem.hpp"

namespace execution::source_directories::metadata {

using Bytes = std::vector<uint8_t>;

// What a restore must write back onto a recreated source folder.
struct Metadata {
  uint64_t modified_ns = 0;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  // Extended attributes ordered by name bytes: (name, value).
  std::vector<std::pair<Bytes, Bytes>> attributes;
  // The access control list in text form; empty when the folder has none.
  Bytes acl;

  bool operator==(const Metadata&) const = default;
  static Metadata read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

}  // namespace execution::source_directories::metadata

namespace execution::source_directories {

// One source folder recorded at scan time.
struct Directory {
  std::string path;
  std::string identity;
  std::optional<metadata::Metadata> metadata;
  // Why the folder must never be removed (its metadata could not be captured).
  std::optional<std::string> skipReason;

  bool operator==(const Directory&) const = default;
  static Directory read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

}  // namespace execution::source_directories

namespace execution {

// One planned file move. Phase, state and error are live values taken from the
// journal on load; everything else is frozen when the preview is built.
struct Operation {
  uint64_t ordinal = 0;
  std::string itemId;
  std::string mediaFileId;
  std::string source;
  std::string destination;
  bool preserveDestinationPath = false;
  std::string temporary;
  std::string sourceRecovery;
  Semantics semantics = Semantics::SameVolumeMove;
  uint64_t sizeBytes = 0;
  std::string sha256;
  std::string metadataSignature;
  std::string sourceIdentity;
  std::string sourceRoot;
  std::string sourceRootIdentity;
  std::string destinationRoot;
  std::string destinationRootIdentity;
  Phase phase = Phase::Prepared;
  OperationState state = OperationState::NotCommitted;
  std::optional<std::string> error;

  bool operator==(const Operation&) const = default;
  static Operation read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

// What the operation recorded about its source file, for the checks that it
// is still there unchanged.
inline platform::filesystem::Planned planned(const Operation& op) {
  return {op.sizeBytes, op.sha256, op.metadataSignature};
}

// ".norvale-{execution id}-{ordinal}.partial" and ".source": the hidden names
// a copy, verify and delete uses beside the destination and the source.
std::string temporary_name(const std::string& execution_id, uint64_t ordinal);
std::string source_recovery_name(const std::string& execution_id, uint64_t ordinal);

struct PreviewGroup {
  std::string groupId;
  std::string name;
  std::string destinationPath;
  std::vector<std::string> sourceSubfolders;
  uint64_t logicalItems = 0;
  uint64_t physicalFiles = 0;
  std::vector<uint64_t> operationOrdinals;

  bool operator==(const PreviewGroup&) const = default;
  static PreviewGroup read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

struct Execution {
  std::string id;
  std::string planId;
  std::string planSignature;
  std::optional<std::string> undoOf;
  std::optional<std::string> redoOf;
  std::optional<UndoStatus> undoStatus;
  Status status = Status::Preview;
  uint64_t logicalItems = 0;
  uint64_t physicalFiles = 0;
  uint64_t untouchedItems = 0;
  uint64_t untouchedFiles = 0;
  std::vector<std::string> untouchedPaths;
  std::vector<std::string> directories;
  uint64_t removedSourceFolders = 0;
  std::vector<std::string> cleanupWarnings;
  std::vector<source_directories::Directory> sourceDirectories;
  std::vector<source_directories::Directory> restoreSourceDirectories;
  // The duplicate-check report exactly as its writer produced it; the move
  // engine carries it without looking inside.
  std::optional<common::json::Value> duplicateEvidence;
  std::vector<Operation> operations;
  std::vector<PreviewGroup> previewGroups;
  std::vector<std::string> conflicts;
  std::optional<std::string> error;

  bool operator==(const Execution&) const = default;
  static Execution read_json(const common::json::In& in);
  common::json::Value to_json() const;
};

// The execution a JSON text holds: what common::json::from_text<Execution>
// reads from it, or its refusal word for word, but without building the
// document first where the text is one the writer makes.
[[nodiscard]] common::Result<Execution> read_execution(std::string_view text);
// The same record where the text is such as the writer makes (every key known
// and there once, every value of its member's kind); none where only the
// general reader can tell what the text holds or what is wrong with it.
[[nodiscard]] std::optional<Execution> read_execution_directly(std::string_view text);

namespace testing {
// Reads the operations of a text in parts from this many on (512 unless
// set); gives the number set before.
size_t read_operations_in_parts_from(size_t operations);
}  // namespace testing

}  // namespace execution
