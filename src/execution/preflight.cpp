#include "execution/preflight.hpp"

#include <algorithm>
#include <thread>

#include "common/text.hpp"
#include "execution/listing.hpp"
#include "execution/paths.hpp"
#include "execution/preview.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/workers.hpp"
#include "store/portable_paths.hpp"

namespace execution {
namespace {

namespace fs = platform::filesystem;
using Outcome = common::Result<void>;
using common::fail;

// The checks of a whole list run on at most this many threads, each over a
// stretch of at least kStretchFloor operations: below that a thread's start
// costs more than it saves.
constexpr unsigned kCheckThreads = 4;
constexpr size_t kStretchFloor = 256;

std::string name_key(std::string_view name) { return store::portable_paths::collision_key(common::utf8_lossy(name)); }

}  // namespace

Outcome preflight(const Operation& op, bool destination_folder_required, bool full_content_check) {
  return Preflight().check(op, destination_folder_required, full_content_check);
}

Preflight::FileAnswers Preflight::ask(const Operation& op) {
  return {fs::own_status(op.source), fs::own_status(op.destination), fs::planned_signature(op.source, planned(op)),
          fs::exists(op.sourceRecovery), platform::something_at(op.temporary)};
}

Outcome Preflight::check(const Operation& op, bool destination_folder_required, bool full_content_check,
                         const FileAnswers* asked) {
  // What the link checks see at the source and the destination themselves
  // answers the source and destination checks below.
  auto source = asked ? fs::no_symlinks_status(op.source, link_free_, asked->source_own)
                      : fs::no_symlinks_status(op.source, link_free_);
  if (!source) return fail(source.error());
  auto destination = asked ? fs::no_symlinks_status(op.destination, link_free_, asked->destination_own)
                           : fs::no_symlinks_status(op.destination, link_free_);
  if (!destination) return fail(destination.error());

  if (op.preserveDestinationPath) {
    if (auto r = mirrored(op); !r) return r;
  }

  for (const auto& [root_path, recorded] :
       {std::pair{&op.sourceRoot, &op.sourceRootIdentity}, std::pair{&op.destinationRoot, &op.destinationRootIdentity}})
    if (auto r = root(*root_path, *recorded); !r) return r;

  const bool same = full_content_check ? fs::matches(op.source, planned(op), op.sourceIdentity)
                    : asked            ? fs::unchanged(*source, asked->source_signature, planned(op), op.sourceIdentity)
                                       : fs::unchanged(op.source, *source, planned(op), op.sourceIdentity);
  if (!same) return fail("Source changed or missing: " + op.source);

  auto recovery = asked ? asked->recovery : fs::exists(op.sourceRecovery);
  if (!recovery) return fail(recovery.error());
  if (*recovery) return fail("Source recovery file needs inspection: " + op.sourceRecovery);

  if (*destination) return fail("Destination already exists: " + op.destination);

  auto destination_parent = paths::parent(op.destination);
  if (!destination_parent) return fail("Destination has no parent");
  auto source_parent = paths::parent(op.source);
  if (!source_parent) return fail("Source has no parent");

  if (auto r = writable(*source_parent); !r) return r;
  auto nearest_folder = nearest(*destination_parent);
  if (!nearest_folder) return fail(nearest_folder.error());
  if (auto r = writable(*nearest_folder); !r) return r;

  if (!is_folder(*destination_parent)) {
    if (destination_folder_required) return fail("Destination directory is missing");
    // The move loop creates the folder; there is nothing in it to collide with.
    return {};
  }

  auto file_name = paths::file_name(op.destination);
  if (!file_name) return fail("Destination has no filename");
  auto names = names_in(*destination_parent);
  if (!names) return fail(names.error());
  if ((*names)->contains(name_key(*file_name)))
    return fail("Destination filename conflicts (including case): " + op.destination);

  if (asked ? asked->temporary : platform::something_at(op.temporary))
    return fail("Temporary file needs recovery: " + op.temporary);
  return {};
}

// A mirrored destination repeats the source's own folders below the source
// root; none of them may collide by case or Unicode form with an existing one.
Outcome Preflight::mirrored(const Operation& op) {
  auto parent = paths::parent(op.destination);
  if (!parent) return fail("Missing destination parent");
  if (!paths::within(*parent, op.sourceRoot)) return fail("Mirrored destination escapes source");
  auto parts = paths::components(*parent);
  const size_t root_depth = paths::depth(op.sourceRoot);
  std::string current = op.sourceRoot;
  for (size_t i = root_depth; i < parts.size(); ++i) {
    const std::string& component = parts[i];
    if (component == "/" || component == "." || component == "..") return fail("Invalid mirrored destination");
    if (is_folder(current)) {
      auto names = names_in(current);
      if (!names) return fail(names.error());
      auto same_key = (*names)->find(name_key(component));
      if (same_key != (*names)->end())
        for (const auto& name : same_key->second)
          if (name != component)
            return fail("Mirrored destination folder conflicts (including case or Unicode): " +
                        paths::join(current, component));
    }
    current = paths::join(current, component);
  }
  return {};
}

Outcome Preflight::root(const std::string& path, const std::string& recorded) {
  auto known = roots_.find(path);
  if (known == roots_.end()) {
    auto id = fs::identity(path);
    if (!id) return fail(id.error());
    known = roots_.emplace(path, std::move(*id)).first;
  }
  if (known->second != recorded) return fail("Selected source or destination directory was replaced");
  return {};
}

Outcome Preflight::writable(const std::string& folder) {
  if (writable_.contains(folder)) return {};
  if (auto r = fs::writable_directory(folder); !r) return fail(r.error());
  writable_.insert(folder);
  return {};
}

common::Result<std::string> Preflight::nearest(const std::string& folder) {
  if (auto known = nearest_.find(folder); known != nearest_.end()) return known->second;
  auto found = preview::nearest_existing(folder);
  NORVALE_TRY(found);
  nearest_.emplace(folder, *found);
  return found;
}

bool Preflight::is_folder(const std::string& path) {
  auto [known, fresh] = folders_.try_emplace(path, false);
  if (fresh) known->second = listing::is_directory(path);
  return known->second;
}

common::Result<const Preflight::Names*> Preflight::names_in(const std::string& folder) {
  if (auto known = listings_.find(folder); known != listings_.end()) return &known->second;
  auto entries = listing::entries(folder);
  NORVALE_TRY(entries);
  Names names;
  for (auto& e : *entries) names[name_key(e.name)].push_back(std::move(e.name));
  return &listings_.emplace(folder, std::move(names)).first->second;
}

Outcome preflight_all(const std::vector<Operation>& operations) {
  if (operations.empty()) return {};
  std::vector<fs::Path> sources;
  sources.reserve(operations.size());
  for (const auto& op : operations) sources.emplace_back(op.source);
  // The pool hashes while the checks run on a few threads of their own, each
  // over one stretch of the list in order with its own folder answers; all
  // only read. The answers are then taken in stored order, each operation's
  // check before its hash: the first failure reported is the one checking
  // the whole list in turn would have met first.
  std::vector<common::Result<std::string>> hashes;
  std::jthread hashing([&] { hashes = fs::hash_all(sources); });
  const size_t stretches = std::min<size_t>(platform::workers::count(operations.size(), kCheckThreads, 1),
                                            (operations.size() + kStretchFloor - 1) / kStretchFloor);
  const size_t length = (operations.size() + stretches - 1) / stretches;
  // Per stretch: where its first failure is (its end when none) and the
  // failure. A stretch whose worker ended without an answer fails.
  std::vector<std::pair<size_t, Outcome>> first_failures(stretches,
                                                         {0, fail(std::string(platform::workers::kDidNotFinish))});
  auto stretch_end = [&](size_t k) { return std::min(operations.size(), (k + 1) * length); };
  platform::workers::each(
      stretches, static_cast<unsigned>(stretches),
      [&](size_t k) {
        Preflight checks;
        for (size_t i = k * length; i < stretch_end(k); ++i)
          if (auto r = checks.check(operations[i], false, false); !r) return std::pair{i, std::move(r)};
        return std::pair{stretch_end(k), Outcome{}};
      },
      [&](size_t k, std::pair<size_t, Outcome>&& found) { first_failures[k] = std::move(found); });
  hashing.join();
  size_t passed = operations.size();
  Outcome failed;
  for (size_t k = 0; k < stretches; ++k)
    if (first_failures[k].first < stretch_end(k)) {
      passed = first_failures[k].first;
      failed = std::move(first_failures[k].second);
      break;
    }
  for (size_t i = 0; i < operations.size(); ++i) {
    if (i == passed) return failed;
    const Operation& op = operations[i];
    if (!hashes[i] || *hashes[i] != op.sha256) return fail("Source changed or missing: " + op.source);
  }
  return {};
}

}  // namespace execution
