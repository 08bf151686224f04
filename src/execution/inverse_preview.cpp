/*
 * Builds and stores the PREVIEW execution that reverses the head of the move history, for an Undo
 * or a Redo. inverse_preview takes the store connection, the workspace lock and the job slot, and
 * opens an immediate transaction. Inside it, it checks that the project is reviewable, validates
 * that id is the head, runs Builder, inserts the preview and commits. Builder copies the plan
 * fields of the reversed execution, then walks its operations newest first. It turns each
 * operation into a swapped Operation, or into a conflict text when a check fails, and collects the
 * missing folders the reversed moves need, shallowest first.
 */
#include "execution/inverse_preview.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "execution/executions.hpp"
#include "execution/history.hpp"
#include "execution/paths.hpp"
#include "execution/preflight.hpp"
#include "execution/source_directories.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"
#include "store/root_kind.hpp"

namespace execution::undo {
namespace {

using common::fail;

// Any value from link_status counts as present; an error counts as absent.
bool present(const std::string& path) { return platform::link_status(path).has_value(); }

class Builder {
 public:
  Builder(common::sqlite::Connection& conn, const Execution& s, bool redo) : conn_(conn), s_(s), redo_(redo) {}

  [[nodiscard]] common::Result<Execution> build() {
    n_.id = common::uuid::v4();
    n_.planId = s_.planId;
    n_.planSignature = s_.planSignature;
    n_.untouchedPaths = s_.untouchedPaths;
    n_.previewGroups = s_.previewGroups;
    n_.logicalItems = s_.logicalItems;
    n_.physicalFiles = s_.physicalFiles;
    n_.untouchedItems = s_.untouchedItems;
    n_.untouchedFiles = s_.untouchedFiles;
    n_.status = Status::Preview;
    // A Redo records the Undo it redoes and the source folders to recreate. An Undo records the
    // move and the source folders that move removed, to be restored later.
    if (redo_) {
      n_.redoOf = s_.id;
      auto folders = source_directories::restored_for_redo(conn_, s_);
      if (!folders) return fail(folders.error());
      n_.sourceDirectories = std::move(*folders);
    } else {
      n_.undoOf = s_.id;
      auto folders = source_directories::removed(conn_, s_.id);
      if (!folders) return fail(folders.error());
      n_.restoreSourceDirectories = std::move(*folders);
    }

    // Destinations are hashed in one batch before the loop. A path that is not a plain file, or
    // whose hash failed, gets no entry in hashes_, and inverse then treats it as changed.
    std::vector<platform::filesystem::Path> files;
    for (const auto& o : s_.operations)
      if (platform::is_file_not_link(o.destination)) files.emplace_back(o.destination);
    auto hashes = platform::filesystem::hash_all(files);
    for (size_t i = 0; i < files.size(); ++i)
      if (hashes[i]) hashes_.emplace(files[i].native(), std::move(*hashes[i]));

    // The newest applied operation is reversed first, and the new ordinals count up from 0 in this
    // order.
    for (auto o = s_.operations.rbegin(); o != s_.operations.rend(); ++o) {
      auto r = inverse(*o);
      if (!r) return fail(r.error());
      // Success returns an optional built from std::nullopt, which leaves the outer optional
      // empty. Only conflicts get past this line, and each is shown as "destination → source:
      // text".
      if (!*r) continue;
      if (**r) n_.conflicts.push_back(fmt::format("{} \u2192 {}: {}", o->destination, o->source, ***r));
    }

    // A removed folder that is back on disk cannot be restored, so it becomes a conflict.
    // Otherwise the folder and its missing ancestors are planned.
    for (const auto& d : n_.restoreSourceDirectories) {
      if (present(d.path)) {
        n_.conflicts.push_back(fmt::format("Original source folder was recreated: {}", d.path));
        continue;
      }
      add_with_missing_ancestors(d.path);
    }
    // stable_sort by depth puts parents before children and keeps insertion order among folders of
    // equal depth. For example, /a/b/c, /a/b, /a become /a, /a/b, /a/b/c.
    std::stable_sort(n_.directories.begin(), n_.directories.end(),
                     [](const std::string& a, const std::string& b) { return paths::depth(a) < paths::depth(b); });
    return std::move(n_);
  }

 private:
  // A database failure (the preview is abandoned), or a conflict text, or
  // nothing when the operation was added.
  using Outcome = common::Result<std::optional<std::optional<std::string>>>;
  static Outcome conflict(std::string text) { return std::optional<std::optional<std::string>>(std::move(text)); }

  Outcome inverse(const Operation& o) {
    // Each check below turns a failure into a conflict rather than an error, so one file that
    // cannot be reversed does not stop the preview. Only database read errors abandon it.
    if (auto r = platform::filesystem::no_symlinks(o.destination); !r) return conflict(r.error());
    if (auto r = platform::filesystem::no_symlinks(o.source); !r) return conflict(r.error());
    if (auto r = validate_inventory(conn_, o.mediaFileId, o.destination); !r) return conflict(r.error());

    // Only a Committed journal row proves that this operation was applied. Its destination
    // identity is the identity the file must still have.
    auto applied = conn_.query_text(
        "SELECT destination_identity FROM execution_journal WHERE execution_id=?1 AND ordinal=?2 AND state=?3",
        {s_.id, static_cast<int64_t>(o.ordinal), stored(OperationState::Committed)});
    if (!applied) return std::unexpected(applied.error().message);
    if (!*applied) return conflict(NO_ROWS);
    const std::string applied_identity = **applied;

    auto hash = hashes_.find(o.destination);
    // The file must still match its planned state under that identity, and its hash must equal the
    // recorded sha256. A path missing from hashes_ counts as changed.
    if (!platform::filesystem::unchanged(o.destination, planned(o), applied_identity) || hash == hashes_.end() ||
        hash->second != o.sha256)
      return conflict("Applied file changed, was replaced, or is missing");

    auto destination_root = history::root_identity(conn_, o.destinationRoot, o.destinationRootIdentity);
    if (!destination_root) return conflict(destination_root.error());
    auto source_root = history::root_identity(conn_, o.sourceRoot, o.sourceRootIdentity);
    if (!source_root) return conflict(source_root.error());

    // The Unsorted-kind root looked up is o.sourceRoot for an Undo and o.destinationRoot for a
    // Redo. A count of 0 makes a conflict.
    auto selected = conn_.query_int(
        "SELECT EXISTS(SELECT 1 FROM library_roots WHERE kind=?1 AND path=?2)",
        {store::roots::stored(store::roots::RootKind::Unsorted), redo_ ? o.destinationRoot : o.sourceRoot});
    if (!selected) return std::unexpected(selected.error().message);
    if (selected->value_or(0) == 0) return conflict("Original source root is no longer selected");

    auto source_parent = paths::parent(o.source);
    if (!source_parent) return conflict("Original path has no parent");
    auto destination_parent = paths::parent(o.destination);
    if (!destination_parent) return conflict("Applied file has no parent");

    // When the applied file and the original source root share a volume, the file is renamed back;
    // otherwise it is copied, verified and deleted.
    auto same = platform::filesystem::same_volume(o.destination, o.sourceRoot);
    if (!same) return conflict(same.error());

    // k is both the new ordinal and part of the temporary and recovery names, which keeps those
    // names distinct within this preview.
    const uint64_t k = n_.operations.size();
    Operation op;
    op.ordinal = k;
    op.itemId = o.itemId;
    op.mediaFileId = o.mediaFileId;
    // Source and destination swap, and so do the roots and their identities. The applied identity
    // becomes the expected source identity, and the hash, metadata signature and size carry over.
    op.source = o.destination;
    op.destination = o.source;
    // The temporary copy sits in the folder the file returns to, and the recovery name sits beside
    // the file as it is now.
    op.temporary = common::utf8_lossy(paths::join(*source_parent, temporary_name(n_.id, k)));
    op.sourceRecovery = common::utf8_lossy(paths::join(*destination_parent, source_recovery_name(n_.id, k)));
    op.semantics = *same ? Semantics::SameVolumeMove : Semantics::CopyVerifyDelete;
    op.sha256 = o.sha256;
    op.metadataSignature = o.metadataSignature;
    op.sizeBytes = o.sizeBytes;
    op.sourceIdentity = applied_identity;
    op.sourceRoot = o.destinationRoot;
    op.sourceRootIdentity = *destination_root;
    op.destinationRoot = o.sourceRoot;
    op.destinationRootIdentity = *source_root;
    // The finished operation is also run through preflight with both flags false, and a refusal
    // becomes a conflict.
    if (auto r = preflight(op, false, false); !r) return conflict(r.error());

    // The return folder and its missing ancestors are planned only after every check has passed,
    // so a conflicting file plans no folders.
    add_with_missing_ancestors(*source_parent);
    n_.operations.push_back(std::move(op));
    return std::optional<std::optional<std::string>>(std::nullopt);
  }

  // The folder and each ancestor above it, going up while it does not exist.
  void add_with_missing_ancestors(const std::string& folder) {
    // Walks upward until it reaches a folder that exists or a path with no parent. Each path is
    // stored once, converted lossily to UTF-8.
    std::optional<std::string> at = folder;
    while (at && !present(*at)) {
      std::string text = common::utf8_lossy(*at);
      if (std::find(n_.directories.begin(), n_.directories.end(), text) == n_.directories.end())
        n_.directories.push_back(std::move(text));
      at = paths::parent(*at);
    }
  }

  common::sqlite::Connection& conn_;
  const Execution& s_;
  const bool redo_;
  Execution n_;
  // Maps each hashed destination's native path to its hash text.
  std::map<std::string, std::string> hashes_;
};

}  // namespace

common::Result<Execution> inverse_preview(const std::filesystem::path& workspace, const std::string& id, bool redo) {
  auto conn = store::connect(workspace);
  if (!conn) return fail(conn.error());
  // The lock and the job slot are held until return, so no other job runs while the head is
  // validated and the preview is stored.
  auto lock = store::lock(workspace);
  if (!lock) return fail(lock.error());
  auto job = store::job_slot::begin(workspace);
  if (!job) return fail(job.error());
  const store::job_slot::JobGuard slot = std::move(job->guard);

  // The immediate transaction takes the write lock at once, so the validation and the insert see
  // one database state.
  auto tx = common::sqlite::Transaction::immediate(*conn);
  if (!tx) return fail(tx.error());
  // Every failure below drops the transaction, which rolls it back.
  if (auto r = store::ensure_reviewable(*conn); !r) return fail(r.error());
  auto s = history::validate(*conn, id, redo);
  if (!s) return fail(s.error());
  auto n = Builder(*conn, *s, redo).build();
  if (!n) return fail(n.error());
  // The preview row is written together with its JSON text, and the commit below makes both
  // visible at once.
  if (auto r = insert_preview(*conn, *n, common::json::to_text(*n)); !r) return fail(r.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return n;
}

}  // namespace execution::undo
