/*
 * Builds a PREVIEW execution from a move plan inside one immediate transaction. It refuses a plan
 * that already has an applied snapshot unless a blueprint exists for it, invalidates older
 * previews, reads every item's source members, hashes them in one batch, and then turns each
 * member into an Operation through a chain of checks. A check that fails becomes a conflict line
 * rather than an error. A Build value carries the state shared across members, such as claimed
 * destination keys, seen source identities, planned folders, cached root and folder facts and the
 * pre-computed hashes, so each member sees what earlier members claimed. When a source folder is
 * given, the review's evidence, the untouched files and a RAW export plan are added as well, and
 * the execution is stored before commit.
 */
#include "move_batches/preview_builder.hpp"
#include "common/error.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "duplicates/validate.hpp"
#include "execution/executions.hpp"
#include "execution/hooks.hpp"
#include "execution/listing.hpp"
#include "execution/move_loop.hpp"
#include "execution/paths.hpp"
#include "execution/preflight.hpp"
#include "execution/preview.hpp"
#include "execution/source_directories.hpp"
#include "execution/states.hpp"
#include "move_batches/review.hpp"
#include "platform/file_reading.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "preparation/media.hpp"
#include "sort_session/plan.hpp"
#include "sort_session/session.hpp"
#include "store/connection.hpp"
#include "store/grouping_input.hpp"
#include "store/job_slot.hpp"
#include "store/portable_paths.hpp"
#include "store/root_kind.hpp"

namespace move_batches::preview {

using execution::collision_name;
using execution::directory_key;
using execution::Execution;
using execution::insert_preview;
using execution::invalidate_previews;
using execution::MoveGroup;
using execution::MoveItem;
using execution::MovePlan;
using execution::NO_ROWS;
using execution::Operation;
using execution::preflight;
using execution::PreviewGroup;
using execution::Semantics;
using execution::source_recovery_name;
using execution::Status;
using execution::stored;
using execution::temporary_name;
using execution::preview::nearest_existing;
using execution::preview::signature;
using preparation::inventory::MediaKind;
namespace paths = common::paths;

namespace {

namespace fs = std::filesystem;
namespace efs = platform::filesystem;

using common::Result;

// Item ids that begin with this prefix name a single media file. members() strips the prefix and
// matches the rest against the file id, so "file:42" binds "42", while any other id binds an empty
// file id.
constexpr std::string_view kFilePrefix = "file:";
// Group id that turns on the duplicates rules, but only when a source folder is given: mirrored
// source paths, a fixed DUPLICATES folder, preserved destination paths and no name numbering.
constexpr const char* kDuplicatesGroup = "duplicates";

std::string lossy(const fs::path& path) { return common::utf8_lossy(path.native()); }

// The error text is prefixed with the path, so the conflict line it ends up in names the file that
// failed to resolve.
[[nodiscard]] Result<std::string> canonical(const std::string& path) {
  auto resolved = platform::resolved_path(path);
  if (!resolved) return std::unexpected(fmt::format("{}: {}", path, resolved.error()));
  return lossy(*resolved);
}

// A failed existence check counts as absent. plan_folders would then plan that folder, and
// check_group_folder would skip its reuse check.
bool present(const std::string& path) {
  auto found = efs::exists(path);
  return found && *found;
}

// Builds an error Result of any type. It is used to seed facts that have not been looked up yet.
template <class T>
[[nodiscard]] Result<T> failed(std::string text) {
  return std::unexpected(std::move(text));
}

// The working sets of one preview.
struct Build {
  // Holds references to the connection, the execution and the plan, so a Build must not outlive
  // the locals of build() it is made from.
  Build(common::sqlite::Connection& c, Execution& e, const MovePlan& p, std::optional<std::string> src,
        std::string project)
      : conn(c), execution(e), plan(p), source(std::move(src)), canonical_project(std::move(project)) {}

  common::sqlite::Connection& conn;
  Execution& execution;
  const MovePlan& plan;
  std::optional<std::string> source;            // the source folder as given
  // Caches the whole Result, failure included, so the source is resolved once while each member
  // still reports the failure.
  std::optional<Result<std::string>> canonical_source;  // made on first use
  std::string canonical_project;
  // Collision keys of destinations already claimed in this preview, seeded with the review's
  // reserved destinations. A second claim is a conflict, and name_number probes this set.
  std::unordered_set<std::string> reserved_keys;
  // Filesystem identities of sources already given an operation, so the same file reached twice is
  // refused.
  std::unordered_set<std::string> source_identities;
  // Directory keys of folders already pushed to execution.directories, so each folder is listed
  // once.
  std::unordered_set<std::string> planned_folder_keys;
  // Maps a folder's collision key to the first spelling seen for it. mirror() uses it.
  std::unordered_map<std::string, std::string> mirrored_folders;
  // Results of hash_all, keyed by absolute path. checked_hash extracts each entry, so a later
  // lookup of the same path hashes the file again.
  std::unordered_map<std::string, Result<std::string>> hashes;
  std::optional<std::vector<std::string>> unsorted_roots;  // read on first use

  // What does not change between the members of one preview, looked up once:
  // a library root's facts and a destination folder's.
  struct RootFacts {
    Result<std::string> canonical;
    // An empty optional here stands for a null column, and checked_source then skips its volume
    // comparison.
    Result<std::optional<std::string>> stored_identity;  // no row: the database's text
    Result<std::string> identity;                        // of the canonical root
  };
  struct FolderFacts {
    Result<void> plain;             // no symbolic link on the way
    // nearest_identity and nearest_is_folder are only looked up when this resolved, and otherwise
    // keep their defaults.
    Result<std::string> nearest;    // the nearest existing folder, canonical
    bool nearest_is_folder = false;
    Result<std::string> nearest_identity;
  };
  std::unordered_map<std::string, RootFacts> roots;
  std::unordered_map<std::string, FolderFacts> folders;
  // Ensures the walk up through missing parents runs once per destination folder.
  std::unordered_set<std::string> walked_folders;  // destination folders whose missing parents are listed

  // Only called when a source folder was given. check_group_folder, its sole caller, runs only
  // under b.source.
  const Result<std::string>& source_canonical() {
    if (!canonical_source) canonical_source = canonical(*source);
    return *canonical_source;
  }
};

// One group of the plan as its members are checked.
struct GroupContext {
  // duplicates is true only when a source folder was given and the group id equals
  // kDuplicatesGroup.
  const MoveGroup& group;
  bool duplicates = false;
};

// The shape a group folder below the output folder may take: one valid
// name, or (outside the duplicates group) a year folder and one valid name.
bool group_shape(const fs::path& relative, bool duplicates) {
  // For example, "Beach" passes if it is a valid component. "2021/Beach" passes only outside the
  // duplicates group and only if "2021" is a year folder. Three or more parts are always refused.
  std::vector<std::string> parts;
  for (const auto& part : relative) parts.push_back(part.native());
  if (parts.size() == 1) return store::portable_paths::valid_component(parts[0]);
  return !duplicates && parts.size() == 2 && sort_session::is_year_folder(parts[0]) &&
         store::portable_paths::valid_component(parts[1]);
}

// Looks up each library root once. Lookup errors are stored as failed results, so every member
// under that root reports them.
const Build::RootFacts& root_facts(Build& b, const std::string& root_path) {
  auto it = b.roots.find(root_path);
  if (it != b.roots.end()) return it->second;
  // The failed("") values are placeholders. stored_identity is always overwritten below, and
  // identity only when the canonical path resolved.
  Build::RootFacts facts{canonical(root_path), failed<std::optional<std::string>>(""), failed<std::string>("")};
  auto st = b.conn.prepare("SELECT filesystem_identity FROM library_roots WHERE path=?1");
  if (!st) {
    facts.stored_identity = failed<std::optional<std::string>>(st.error().message);
  } else {
    st->bind(1, root_path);
    auto row = st->step();
    if (!row) {
      facts.stored_identity = failed<std::optional<std::string>>(row.error().message);
    } else if (!*row) {
      // A root with no row fails with NO_ROWS rather than passing unchecked.
      facts.stored_identity = failed<std::optional<std::string>>(NO_ROWS);
    } else {
      facts.stored_identity = st->opt_text(0);
    }
  }
  if (facts.canonical) facts.identity = efs::identity(*facts.canonical);
  return b.roots.emplace(root_path, std::move(facts)).first->second;
}

// Looks up each destination folder once. The nearest existing folder is resolved before its kind
// and identity, since both depend on it.
const Build::FolderFacts& folder_facts(Build& b, const std::string& folder) {
  auto it = b.folders.find(folder);
  if (it != b.folders.end()) return it->second;
  Build::FolderFacts facts{efs::no_symlinks(folder), nearest_existing(folder), false, failed<std::string>("")};
  if (facts.nearest) {
    facts.nearest_is_folder = execution::listing::is_directory(*facts.nearest);
    facts.nearest_identity = efs::identity(*facts.nearest);
  }
  return b.folders.emplace(folder, std::move(facts)).first->second;
}

// Checks that tie the group folder to the reviewed folder's NORVALE.
[[nodiscard]] Result<void> check_group_folder(Build& b, const GroupContext& g, const std::string& canonical_root,
                                              const std::string& canonical_path) {
  // The group folder must lie strictly below the output folder of the canonical source. An empty
  // relative path means the group folder is the output folder itself, which is refused.
  const auto& source = b.source_canonical();
  NORVALE_TRY(source);
  const fs::path output = fs::path(*source) / store::grouping_input::OUTPUT_FOLDER;
  auto relative = store::portable_paths::relative_to(g.group.folder, output);
  if (!relative || relative->empty()) return std::unexpected(std::string("Photos must move into NORVALE inside the chosen folder."));
  if (!common::is_valid_utf8(relative->native())) return std::unexpected(std::string("Invalid folder encoding"));
  const bool shape = group_shape(*relative, g.duplicates);
  // Refuses the group when the member's canonical root is not the chosen source, when the shape
  // fails, or when the member already sits inside the output folder.
  if (canonical_root != *source || !shape || paths::within(canonical_path, output.native()))
    return std::unexpected(std::string(kGroupFolderRefused));
  if (g.duplicates) {
    // The duplicates group must be exactly the DUPLICATES folder. Other groups may reuse an
    // existing folder only if the review allows it for this plan.
    if (relative->native() != "DUPLICATES") return std::unexpected(std::string(kGroupFolderRefused));
  } else if (present(g.group.folder)) {
    auto reusable = move_batches::review::reusable_directory(b.conn, b.plan.id, g.group.folder);
    NORVALE_TRY(reusable);
    if (!*reusable) return std::unexpected(std::string(kGroupFolderRefused));
  }
  return {};
}

// Every folder a duplicate's destination needs, up to the source root,
// must keep one spelling: two that differ only in case or Unicode form
// would be one folder on many file systems.
[[nodiscard]] Result<void> mirror(Build& b, const std::string& destination_folder, const std::string& canonical_root) {
  // Walks from the destination folder up through its parents until it reaches the root's
  // components, or until no parent is left. For example, "DUPLICATES/Trip" followed later by
  // "DUPLICATES/trip" gives one key with two spellings, so the walk returns a conflict.
  for (std::optional<std::string> at = destination_folder; at && paths::components(*at) != paths::components(canonical_root);
       at = paths::parent(*at)) {
    auto [it, inserted] = b.mirrored_folders.try_emplace(store::portable_paths::collision_key(*at), *at);
    if (!inserted && it->second != *at)
      return std::unexpected(std::string("Mirrored duplicate folders conflict (including case or Unicode)"));
  }
  return {};
}

// The destination must not lie inside the canonical project folder. When no source folder is
// given, it must also stay out of every Unsorted root.
[[nodiscard]] Result<void> outside_storage(Build& b, const std::string& destination) {
  constexpr const char* kOverlap = "Destination overlaps source folders or app storage";
  // The Unsorted roots are read on the first call, even when a source folder is given.
  if (!b.unsorted_roots) {
    auto st = b.conn.prepare("SELECT path FROM library_roots WHERE kind=?1");
    if (!st) return std::unexpected(st.error().message);
    st->bind_all({store::roots::stored(store::roots::RootKind::Unsorted)});
    std::vector<std::string> roots;
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error().message);
      if (!*row) break;
      roots.push_back(st->text(0));
    }
    b.unsorted_roots = std::move(roots);
  }
  if (paths::within(destination, b.canonical_project)) return std::unexpected(std::string(kOverlap));
  if (!b.source)
    for (const auto& root : *b.unsorted_roots)
      if (paths::within(destination, root)) return std::unexpected(std::string(kOverlap));
  return {};
}

// The source as checked against its selected root and the scan: its
// canonical path and its root's, or the text of the first check it fails.
struct CheckedSource {
  // This is a reference into Build::roots. References to unordered_map elements stay valid across
  // later insertions, so holding one is sound while the Build lives.
  const Build::RootFacts& root;
  std::string canonical_path;
};

// The checks run in a fixed order. First the root and the source are resolved, and the source must
// sit strictly inside its root and be a regular file. Then the root's stored volume identity must
// match the current one. Last, the size and quick fingerprint must match what the scan stored.
[[nodiscard]] Result<CheckedSource> checked_source(Build& b, const SourceMember& member) {
  const std::string& source = member.absolute_path;
  constexpr const char* kEscapes = "Source escapes its selected root or is not a regular file";
  const Build::RootFacts& root = root_facts(b, member.root_path);
  NORVALE_TRY(root.canonical);
  const std::string& canonical_root = *root.canonical;
  auto canonical_path = canonical(source);
  NORVALE_TRY(canonical_path);
  auto own = platform::own_metadata(source);
  NORVALE_TRY(own);
  if (!paths::within(*canonical_path, canonical_root) || *canonical_path == canonical_root || !own->regular)
    return std::unexpected(std::string(kEscapes));

  NORVALE_TRY(root.stored_identity);
  NORVALE_TRY(root.identity);
  if (*root.stored_identity && **root.stored_identity != *root.identity)
    return std::unexpected(std::string("Source volume changed; select and scan it again"));

  constexpr const char* kChanged = "Source changed since scanning; scan and review again";
  // The size is compared first, so the quick fingerprint is only read at the scan's size when that
  // size still holds.
  if (own->size != member.size_bytes) return std::unexpected(std::string(kChanged));
  auto quick = preparation::inventory::quick_fingerprint(source, member.size_bytes);
  NORVALE_TRY(quick);
  if (*quick != member.quick_fingerprint) return std::unexpected(std::string(kChanged));
  return CheckedSource{root, std::move(*canonical_path)};
}

// The member's full hash, hashed ahead when it could be, and checked against
// the one the scan stored.
[[nodiscard]] Result<std::string> checked_hash(Build& b, const SourceMember& member) {
  // Seeded with an error. Both branches below replace it.
  Result<std::string> hash = std::unexpected(std::string());
  if (auto pre = b.hashes.extract(member.absolute_path)) {
    hash = std::move(pre.mapped());
  } else {
    hash = efs::hash(member.absolute_path);
  }
  NORVALE_TRY(hash);
  auto stored_hash = b.conn.query_text("SELECT sha256 FROM media_files WHERE id=?1", {member.id});
  if (!stored_hash) return std::unexpected(stored_hash.error().message);
  // A null stored hash skips the comparison, and the computed hash is still used.
  if (*stored_hash && **stored_hash != *hash)
    return std::unexpected(std::string("Source full hash changed since scanning"));
  return hash;
}

// Enters the folders the execution creates for `folder`, deepest first here;
// they are sorted by depth at the end.
void plan_folders(Build& b, const std::string& folder) {
  // Walks up from the folder while each folder is absent, adding each missing folder once by
  // directory key. With "/p/a" present, "/p/a/b/c" adds "/p/a/b/c" and then "/p/a/b", and build()
  // reorders them shallow first.
  if (b.walked_folders.insert(folder).second)
    for (std::optional<std::string> at = folder; at && !present(*at); at = paths::parent(*at))
      if (b.planned_folder_keys.insert(directory_key(*at)).second) b.execution.directories.push_back(*at);
}

// The operation that moves one member, or the text of the first check it
// fails. Keys, identities and folders it entered stay entered on failure.
[[nodiscard]] Result<Operation> operation_for(Build& b, const GroupContext& g, const MoveItem& item,
                                              const SourceMember& member, const std::string& destination_folder,
                                              const std::string& file_name) {
  const std::string& source = member.absolute_path;
  // The name must be exactly one valid path component, so it cannot climb out of the destination
  // folder.
  if (paths::components(file_name).size() != 1 || !store::portable_paths::valid_component(file_name))
    return std::unexpected(std::string("Invalid destination filename"));
  NORVALE_TRY(efs::no_symlinks(source));
  const Build::FolderFacts& folder = folder_facts(b, destination_folder);
  NORVALE_TRY(folder.plain);

  auto checked = checked_source(b, member);
  NORVALE_TRY(checked);
  const Build::RootFacts& root = checked->root;
  const std::string& canonical_root = *root.canonical;
  // The group folder checks apply only when the preview runs for a chosen source folder.
  if (b.source) NORVALE_TRY(check_group_folder(b, g, canonical_root, checked->canonical_path));

  NORVALE_TRY(folder.nearest);
  const std::string& destination_root = *folder.nearest;
  if (!folder.nearest_is_folder) return std::unexpected(std::string("Destination parent is not a directory"));
  const std::string destination = paths::join(destination_folder, file_name);

  if (g.duplicates) NORVALE_TRY(mirror(b, destination_folder, canonical_root));
  NORVALE_TRY(outside_storage(b, destination));
  // From this point on, claimed keys and identities stay claimed even if a later check fails. A
  // later member aiming at the same destination then conflicts.
  if (!b.reserved_keys.insert(store::portable_paths::collision_key(destination)).second)
    return std::unexpected(std::string("Two source files have the same destination (including case)"));
  auto source_identity = efs::identity(source);
  NORVALE_TRY(source_identity);
  if (!b.source_identities.insert(*source_identity).second)
    return std::unexpected(std::string("A source file appears in multiple operations"));

  Operation op;
  // Only successful operations are pushed, so the ordinal always equals the operation's index in
  // execution.operations.
  op.ordinal = b.execution.operations.size();
  auto same = efs::same_volume(source, destination_root);
  NORVALE_TRY(same);
  // A move within one volume is a plain move. Across volumes the file is copied, verified and then
  // deleted.
  op.semantics = *same ? Semantics::SameVolumeMove : Semantics::CopyVerifyDelete;

  auto hash = checked_hash(b, member);
  NORVALE_TRY(hash);
  auto source_parent = paths::parent(source);
  if (!source_parent) return std::unexpected(std::string("Source has no parent"));
  auto signature = efs::metadata::signature_impl(source, false);
  NORVALE_TRY(signature);
  NORVALE_TRY(folder.nearest_identity);

  op.itemId = item.assetGroupId;
  op.mediaFileId = member.id;
  op.source = source;
  op.destination = destination;
  op.preserveDestinationPath = g.duplicates;
  // The temporary file sits beside the destination, and the recovery copy sits beside the source.
  // Both are named by execution id and ordinal, so they are unique within the execution.
  op.temporary = paths::join(destination_folder, temporary_name(b.execution.id, op.ordinal));
  op.sourceRecovery = paths::join(*source_parent, source_recovery_name(b.execution.id, op.ordinal));
  op.sizeBytes = member.size_bytes;
  op.sha256 = std::move(*hash);
  op.metadataSignature = std::move(*signature);
  op.sourceIdentity = std::move(*source_identity);
  op.sourceRoot = member.root_path;
  op.sourceRootIdentity = *root.identity;
  op.destinationRoot = destination_root;
  op.destinationRootIdentity = *folder.nearest_identity;
  // Folders are planned only once every check up to here has passed. They stay planned if
  // preflight then fails.
  plan_folders(b, destination_folder);

  NORVALE_TRY(preflight(op, false, false));
  return op;
}

// The first name number at which no member's destination is taken.
uint64_t name_number(const Build& b, const std::vector<SourceMember>& members,
                     const std::vector<std::string>& folders) {
  // Tries n = 1, 2 and so on, applying the same n to every member, so companion files keep
  // matching names. For example, if any member's name for n = 1 is already reserved in its folder,
  // n = 2 is tried for all of them.
  for (uint64_t n = 1;; ++n) {
    bool taken = false;
    for (size_t i = 0; i < members.size() && !taken; ++i)
      taken = b.reserved_keys.contains(
          store::portable_paths::collision_key(paths::join(folders[i], collision_name(members[i].filename, n))));
    if (!taken) return n;
  }
}

// True when two members' filenames share a collision key, for example when they differ only in
// case. No single name number could then keep them apart.
bool indistinguishable(const std::vector<SourceMember>& members) {
  std::set<std::string> keys;
  for (const auto& m : members)
    if (!keys.insert(store::portable_paths::collision_key(m.filename)).second) return true;
  return false;
}

// One item of a group: its operations, or conflicts.
[[nodiscard]] Result<void> add_item(Build& b, const GroupContext& g, const MoveItem& item,
                                    const std::vector<SourceMember>& members) {
  Execution& e = b.execution;
  // An invalid device subfolder skips the whole item, and the item is not added to the counts.
  if (item.subfolder && !store::portable_paths::valid_component(*item.subfolder)) {
    e.conflicts.push_back(fmt::format("{}: invalid device folder name {}", g.group.name, *item.subfolder));
    return {};
  }
  const std::string item_folder = item.subfolder ? paths::join(g.group.folder, *item.subfolder) : g.group.folder;
  // XMP sidecars go to the RAW folder only when the item also has a RAW file.
  const bool has_raw =
      std::ranges::any_of(members, [](const SourceMember& m) { return m.media_kind == MediaKind::Raw; });
  const std::optional<fs::path> source = b.source ? std::optional<fs::path>(*b.source) : std::nullopt;
  std::vector<std::string> folders;
  for (const auto& member : members) {
    auto folder = destination_folder(g.group.folder, item_folder, member, has_raw, g.duplicates, source);
    NORVALE_TRY(folder);
    folders.push_back(std::move(*folder));
  }
  // Without a source folder, or in the duplicates group, n stays 1. Clashing names then surface as
  // conflicts through reserved_keys.
  uint64_t n = 1;
  if (b.source && !g.duplicates) {
    if (indistinguishable(members)) {
      e.conflicts.push_back("Companion files have indistinguishable names.");
      return {};
    }
    n = name_number(b, members, folders);
  }
  // The counts are raised even when the item has no members or its operations fail.
  e.logicalItems += 1;
  e.physicalFiles += members.size();
  if (members.empty()) e.conflicts.push_back(fmt::format("{} has no available source files", item.assetGroupId));
  for (size_t i = 0; i < members.size(); ++i) {
    const std::string name = collision_name(members[i].filename, n);
    auto op = operation_for(b, g, item, members[i], folders[i], name);
    if (op) {
      e.operations.push_back(std::move(*op));
    } else {
      // Conflict lines read "source → destination: reason", giving the user both paths.
      e.conflicts.push_back(
          fmt::format("{} \u2192 {}: {}", members[i].absolute_path, paths::join(folders[i], name), op.error()));
    }
  }
  return {};
}

// Files of the source folder the preview leaves where they are.
[[nodiscard]] Result<void> untouched(Build& b) {
  // Counts the source root's non-missing files that no operation moves and that are not already
  // inside the output folder. Only picture kinds also count as untouched items.
  if (!common::is_valid_utf8(*b.source)) return std::unexpected(std::string("Invalid source encoding"));
  Execution& e = b.execution;
  std::unordered_set<std::string> moved;
  for (const auto& op : e.operations) moved.insert(op.mediaFileId);
  auto st = b.conn.prepare(
      "SELECT m.id,m.absolute_path,m.relative_path,m.media_kind FROM media_files m JOIN library_roots r ON "
      "r.id=m.root_id WHERE r.path=?1 AND m.missing=0");
  if (!st) return std::unexpected(st.error().message);
  st->bind(1, *b.source);
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return {};
    if (store::grouping_input::in_output_folder(st->text(2)) || moved.contains(st->text(0))) continue;
    e.untouchedFiles += 1;
    if (preparation::inventory::is_picture(preparation::inventory::stored_media_kind(st->text(3))))
      e.untouchedItems += 1;
    e.untouchedPaths.push_back(st->text(1));
  }
}

// The review's frozen evidence: its duplicates report (re-checked against
// the disk now) and the source folders its scan captured, with the folders
// an Undo made again since then.
[[nodiscard]] Result<void> review_evidence(Build& b, const fs::path& project) {
  // When no sort session is restored, the preview carries no evidence. The duplicates report is
  // validated against the database before it is stored as JSON.
  auto session = sort_session::restore(project);
  NORVALE_TRY(session);
  if (!*session) return {};
  const std::string& id = (*session)->id;
  auto report = move_batches::review::duplicate_evidence(b.conn, id);
  NORVALE_TRY(report);
  if (*report) {
    NORVALE_TRY(duplicates::validate(**report, b.conn));
    b.execution.duplicateEvidence = (*report)->to_json();
  }
  auto directories = b.conn.query_text("SELECT directories_json FROM sort_scan_evidence WHERE session_id=?1", {id});
  if (!directories) return std::unexpected(directories.error().message);
  if (*directories) {
    auto read = common::json::from_text<std::vector<execution::source_directories::Directory>>(**directories);
    NORVALE_TRY(read);
    // An Undo since the scan made the emptied folders again, as new folders.
    NORVALE_TRY(execution::source_directories::adopt_remade(b.conn, *read));
    b.execution.sourceDirectories = std::move(*read);
  }
  return {};
}

// Collects the distinct regular files and hashes them in one hash_all call, whose results are read
// by the same index. Files whose metadata fails are left out and are hashed later in checked_hash.
// This always succeeds.
[[nodiscard]] Result<void> hash_members(Build& b, const std::vector<std::vector<SourceMember>>& items) {
  std::vector<fs::path> files;
  std::unordered_set<std::string> seen;
  for (const auto& members : items)
    for (const auto& m : members) {
      auto own = platform::own_metadata(m.absolute_path);
      if (own && own->regular && seen.insert(m.absolute_path).second) files.emplace_back(m.absolute_path);
    }
  auto hashes = efs::hash_all(files);
  for (size_t i = 0; i < files.size(); ++i) b.hashes.emplace(files[i].native(), std::move(hashes[i]));
  return {};
}

// Serializes the execution first, because to_text may throw, and the exception is returned as
// text. The RAW plan row is inserted only after the preview row.
[[nodiscard]] Result<void> store(common::sqlite::Connection& conn, const Execution& e,
                                 const std::optional<execution::hooks::RawExportPlan>& raw) {
  std::string text;
  try {
    text = common::json::to_text(e);
  } catch (const std::exception& error) {
    return std::unexpected(std::string(error.what()));
  }
  NORVALE_TRY(insert_preview(conn, e, text));
  if (raw)
    if (auto r = conn.execute("INSERT INTO raw_export_plans(execution_id,plan_json,recipe_version) VALUES(?1,?2,?3)",
                              {e.id, raw->plan_json, raw->recipe_version});
        !r)
      return std::unexpected(r.error().message);
  return {};
}

[[nodiscard]] Result<Execution> build(common::sqlite::Connection& conn, const fs::path& project, const MovePlan& plan,
                                      const std::optional<fs::path>& source) {
  // Every early return before the commit below leaves the transaction uncommitted, so a failing
  // preview stores nothing.
  auto tx = common::sqlite::Transaction::immediate(conn);
  if (!tx) return std::unexpected(tx.error().message);
  NORVALE_TRY(store::ensure_reviewable(conn));

  auto applied = conn.query_int("SELECT EXISTS(SELECT 1 FROM execution_snapshots WHERE plan_id=?1 AND status=?2)",
                                {plan.id, stored(Status::Applied)});
  if (!applied) return std::unexpected(applied.error().message);
  // An applied snapshot blocks a new preview only when no blueprint exists for the plan.
  if (applied->value_or(0) != 0) {
    auto blueprint = move_batches::latest(conn, plan.id);
    NORVALE_TRY(blueprint);
    if (!*blueprint) return std::unexpected(std::string(kAlreadyApplied));
  }
  // Older previews are invalidated before the new one is built.
  NORVALE_TRY(invalidate_previews(conn));

  Execution e;
  e.id = common::uuid::v4();
  e.planId = plan.id;
  auto signed_plan = signature(plan);
  NORVALE_TRY(signed_plan);
  e.planSignature = std::move(*signed_plan);

  auto canonical_project = canonical(project.native());
  NORVALE_TRY(canonical_project);
  Build b(conn, e, plan, source ? std::optional<std::string>(source->native()) : std::nullopt,
          std::move(*canonical_project));

  if (source) NORVALE_TRY(review_evidence(b, project));

  // All members are read before any operation is built, so hashing can run as one batch. items
  // follows the same group and item order as the loop below, which walks it with the counter next.
  std::vector<std::vector<SourceMember>> items;
  for (const auto& group : plan.groups)
    for (const auto& item : group.items) {
      auto read = members(conn, item.assetGroupId);
      NORVALE_TRY(read);
      items.push_back(std::move(*read));
    }
  NORVALE_TRY(hash_members(b, items));

  // The review's reserved destinations are claimed up front, so new names and name numbers avoid
  // them.
  if (source) {
    auto reserved = move_batches::review::reserved_destinations(conn, plan.id);
    NORVALE_TRY(reserved);
    b.reserved_keys.insert(reserved->begin(), reserved->end());
  }

  size_t next = 0;
  for (const auto& group : plan.groups) {
    const GroupContext g{group, source && group.id == kDuplicatesGroup};
    for (const auto& item : group.items) {
      if (next >= items.size()) return std::unexpected(std::string("Plan items changed during preview"));
      NORVALE_TRY(add_item(b, g, item, items[next++]));
    }
  }
  e.previewGroups = preview_groups(plan, e.operations);
  // An empty preview still carries one conflict, so it never looks like a valid move of nothing.
  if (e.operations.empty() && e.conflicts.empty()) e.conflicts.push_back("No files to move");
  if (source) NORVALE_TRY(untouched(b));
  // The stable sort by depth puts parents before their children, and folders of equal depth keep
  // the order they were added in.
  std::ranges::stable_sort(e.directories, {}, [](const std::string& d) { return paths::depth(d); });

  std::optional<execution::hooks::RawExportPlan> raw;
  if (source) {
    // A RAW export plan is made only while the plan's id names an active sort session.
    auto active = conn.query_int("SELECT EXISTS(SELECT 1 FROM sort_sessions WHERE id=?1 AND active=1)", {plan.id});
    if (!active) return std::unexpected(active.error().message);
    if (active->value_or(0) != 0) {
      auto made = execution::hooks::installed().raw_export_plan(project, plan.rawExportAnchors, e);
      NORVALE_TRY(made);
      raw = std::move(*made);
    }
  }
  NORVALE_TRY(store(conn, e, raw));
  if (auto r = tx->commit(); !r) return std::unexpected(r.error().message);
  return e;
}

}  // namespace

// Returns the item's media files in Unsorted roots, ordered by id. A file is included when the
// "file:" prefix names it directly, or when it belongs to the item's asset group. A null column or
// a negative size fails the whole item.
Result<std::vector<SourceMember>> members(common::sqlite::Connection& conn, const std::string& item_id) {
  auto st = conn.prepare(
      "SELECT m.id,m.absolute_path,m.filename,r.path,m.size_bytes,m.quick_fingerprint,m.media_kind,m.extension "
      "FROM media_files m JOIN library_roots r ON r.id=m.root_id WHERE r.kind=?3 AND (m.id=?1 OR m.id IN "
      "(SELECT media_file_id FROM asset_group_members WHERE asset_group_id=?2)) ORDER BY m.id");
  if (!st) return std::unexpected(st.error().message);
  const std::string file_id = item_id.starts_with(kFilePrefix) ? item_id.substr(kFilePrefix.size()) : std::string();
  st->bind_all({file_id, item_id, store::roots::stored(store::roots::RootKind::Unsorted)});
  std::vector<SourceMember> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) return out;
    // All eight selected columns are required. The error names the first null column by its column
    // name.
    for (int col = 0; col < 8; ++col)
      if (st->is_null(col))
        return std::unexpected(fmt::format("Media file {} has no {}", st->text(0), st->column_name(col)));
    if (st->int64(4) < 0) return std::unexpected(fmt::format("Media file {} has a negative size", st->text(0)));
    out.push_back({st->text(0), st->text(1), st->text(2), st->text(3), static_cast<uint64_t>(st->int64(4)), st->text(5),
                   preparation::inventory::stored_media_kind(st->text(6)), st->text(7)});
  }
}

// For the duplicates group, the member's path relative to the source is mirrored under the group
// folder. With source "/s", "/s/2020/a.jpg" goes to "<group>/2020", and "/s/a.jpg" goes to the
// group folder itself.
Result<std::string> destination_folder(const std::string& group_folder, const std::string& item_folder,
                                       const SourceMember& member, bool item_has_raw, bool duplicates_group,
                                       const std::optional<fs::path>& source) {
  if (duplicates_group) {
    if (!source) return std::unexpected(std::string("Missing source folder"));
    auto relative = store::portable_paths::relative_to(member.absolute_path, *source);
    if (!relative)
      return std::unexpected(fmt::format("{} is not inside {}", member.absolute_path, lossy(*source)));
    for (const auto& part : *relative)
      if (!common::is_valid_utf8(part.native()) || !store::portable_paths::valid_component(part.native()))
        return std::unexpected(std::string("Invalid mirrored duplicate path"));
    if (relative->empty()) return std::unexpected(std::string("Duplicate has no parent"));
    const fs::path parent = relative->parent_path();
    return parent.empty() ? group_folder : paths::join(group_folder, parent.native());
  }
  // RAW files, and "xmp" sidecars of items that have a RAW file, go into a RAW subfolder, but only
  // for a source-folder preview. The extension comparison is exact.
  if (source && (member.media_kind == MediaKind::Raw ||
                 (member.media_kind == MediaKind::Sidecar && member.extension == "xmp" && item_has_raw)))
    return paths::join(item_folder, "RAW");
  return item_folder;
}

// Matches operations to a group through its items' ids. physicalFiles counts the matched
// operations, not the members. The subfolders are the distinct destination parents that differ
// from the group folder.
std::vector<PreviewGroup> preview_groups(const MovePlan& plan, const std::vector<Operation>& operations) {
  std::vector<PreviewGroup> out;
  for (const auto& group : plan.groups) {
    PreviewGroup pg;
    pg.groupId = group.id;
    pg.name = group.name;
    pg.destinationPath = group.folder;
    pg.logicalItems = group.items.size();
    std::unordered_set<std::string> ids;
    for (const auto& item : group.items) ids.insert(item.assetGroupId);
    std::set<std::string> subfolders;
    const auto group_parts = paths::components(group.folder);
    for (const auto& op : operations) {
      if (!ids.contains(op.itemId)) continue;
      pg.operationOrdinals.push_back(op.ordinal);
      auto parent = paths::parent(op.destination);
      if (parent && paths::components(*parent) != group_parts) subfolders.insert(*parent);
    }
    pg.physicalFiles = pg.operationOrdinals.size();
    pg.sourceSubfolders.assign(subfolders.begin(), subfolders.end());
    out.push_back(std::move(pg));
  }
  return out;
}

// The connection is opened first. With kTake, the lock and then the job slot are held until
// return. Locals are destroyed in reverse order, so the job slot is released before the lock.
Result<Execution> preview_impl(const fs::path& project, const MovePlan& plan, const std::optional<fs::path>& source,
                               Guards guards) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  std::optional<store::ExecutionLock> lock;
  std::optional<store::job_slot::JobGuard> job;
  if (guards == Guards::kTake) {
    auto locked = store::lock(project);
    NORVALE_TRY(locked);
    lock.emplace(std::move(*locked));
    auto slot = store::job_slot::reserve(project);
    NORVALE_TRY(slot);
    job.emplace(std::move(*slot));
  }
  return build(*conn, project, plan, source);
}

}  // namespace move_batches::preview
