// Re-checks planned file operations just before anything is done with them:
// the disk may have changed since the preview was built. Reads only.
#pragma once

#include <expected>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/error.hpp"
#include "execution/records.hpp"
#include "platform/filesystem.hpp"

namespace execution {

// Nothing, or the first problem's text.
[[nodiscard]] common::Result<void> preflight(const Operation& operation, bool destination_folder_required,
                                             bool full_content_check);

// preflight of operations checked together, before any of them changes the
// disk (one chunk of the move loop, or the whole list of an Apply): what
// concerns a folder rather than a file (the links above it, the selected
// folders' identities, whether it is writable, its nearest existing folder
// and its listing) is read once and then answers for every operation in it.
// Only answers that passed are kept, so each operation meets the same checks
// in the same order, with the same first failure, as preflight alone.
class Preflight {
 public:
  // What check asks the disk about the operation's own files (not its
  // folders), asked beforehand: for many operations these can be asked on
  // several threads at once, then check meets each answer in its place.
  struct FileAnswers {
    // What the link checks see at the source and the destination themselves;
    // left unanswered, each fails the check.
    platform::filesystem::OwnStatus source_own = std::unexpected(std::string(platform::workers::kDidNotFinish));
    platform::filesystem::OwnStatus destination_own = std::unexpected(std::string(platform::workers::kDidNotFinish));
    // The source has the planned metadata signature; false (as left by a
    // question that never answered) fails the check.
    bool source_signature = false;
    common::Result<bool> recovery;  // something at the source's recovery name
    bool temporary = false;         // something at the temporary name
  };
  [[nodiscard]] static FileAnswers ask(const Operation& operation);

  [[nodiscard]] common::Result<void> check(const Operation& operation, bool destination_folder_required,
                                           bool full_content_check, const FileAnswers* asked = nullptr);

 private:
  // Entry names of a folder by their collision key.
  using Names = std::unordered_map<std::string, std::vector<std::string>>;

  [[nodiscard]] common::Result<void> mirrored(const Operation& operation);
  [[nodiscard]] common::Result<void> root(const std::string& path, const std::string& recorded);
  [[nodiscard]] common::Result<void> writable(const std::string& folder);
  [[nodiscard]] common::Result<std::string> nearest(const std::string& folder);
  bool is_folder(const std::string& path);
  [[nodiscard]] common::Result<const Names*> names_in(const std::string& folder);

  platform::filesystem::LinkFreeFolders link_free_;
  std::unordered_map<std::string, std::string> roots_;
  std::unordered_set<std::string> writable_;
  std::unordered_map<std::string, std::string> nearest_;
  std::unordered_map<std::string, bool> folders_;
  std::unordered_map<std::string, Names> listings_;
};

// preflight of every operation (no destination folder required) after hashing
// every source once, in parallel; a source whose content differs from the plan
// is refused.
[[nodiscard]] common::Result<void> preflight_all(const std::vector<Operation>& operations);

}  // namespace execution
