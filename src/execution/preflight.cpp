#include "execution/preflight.hpp"

#include "common/text.hpp"
#include "execution/listing.hpp"
#include "execution/paths.hpp"
#include "execution/preview.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "store/portable_paths.hpp"

namespace execution {
namespace {

namespace fs = platform::filesystem;
using Outcome = common::Result<void>;
using common::fail;

std::string name_key(std::string_view name) { return store::portable_paths::collision_key(common::utf8_lossy(name)); }

// A mirrored destination repeats the source's own folders below the source
// root; none of them may collide by case or Unicode form with an existing one.
Outcome check_mirrored(const Operation& op) {
  auto parent = paths::parent(op.destination);
  if (!parent) return fail("Missing destination parent");
  if (!paths::within(*parent, op.sourceRoot)) return fail("Mirrored destination escapes source");
  auto parts = paths::components(*parent);
  const size_t root_depth = paths::depth(op.sourceRoot);
  std::string current = op.sourceRoot;
  for (size_t i = root_depth; i < parts.size(); ++i) {
    const std::string& component = parts[i];
    if (component == "/" || component == "." || component == "..") return fail("Invalid mirrored destination");
    if (listing::is_directory(current)) {
      auto entries = listing::entries(current);
      if (!entries) return fail(entries.error());
      const std::string key = name_key(component);
      for (const auto& e : *entries) {
        if (e.name != component && name_key(e.name) == key)
          return fail("Mirrored destination folder conflicts (including case or Unicode): " +
                      paths::join(current, component));
      }
    }
    current = paths::join(current, component);
  }
  return {};
}

}  // namespace

Outcome preflight(const Operation& op, bool destination_folder_required, bool full_content_check) {
  if (auto r = fs::no_symlinks(op.source); !r) return fail(r.error());
  if (auto r = fs::no_symlinks(op.destination); !r) return fail(r.error());

  if (op.preserveDestinationPath) {
    if (auto r = check_mirrored(op); !r) return r;
  }

  for (const auto& [root, recorded] : {std::pair{&op.sourceRoot, &op.sourceRootIdentity},
                                       std::pair{&op.destinationRoot, &op.destinationRootIdentity}}) {
    auto id = fs::identity(*root);
    if (!id) return fail(id.error());
    if (*id != *recorded) return fail("Selected source or destination directory was replaced");
  }

  const bool same = full_content_check ? fs::matches(op.source, planned(op), op.sourceIdentity)
                                       : fs::unchanged(op.source, planned(op), op.sourceIdentity);
  if (!same) return fail("Source changed or missing: " + op.source);

  auto recovery = fs::exists(op.sourceRecovery);
  if (!recovery) return fail(recovery.error());
  if (*recovery) return fail("Source recovery file needs inspection: " + op.sourceRecovery);

  if (platform::something_at(op.destination)) return fail("Destination already exists: " + op.destination);

  auto destination_parent = paths::parent(op.destination);
  if (!destination_parent) return fail("Destination has no parent");
  auto source_parent = paths::parent(op.source);
  if (!source_parent) return fail("Source has no parent");

  if (auto r = fs::writable_directory(*source_parent); !r) return fail(r.error());
  auto nearest = preview::nearest_existing(*destination_parent);
  if (!nearest) return fail(nearest.error());
  if (auto r = fs::writable_directory(*nearest); !r) return fail(r.error());

  if (!listing::is_directory(*destination_parent)) {
    if (destination_folder_required) return fail("Destination directory is missing");
    // The move loop creates the folder; there is nothing in it to collide with.
    return {};
  }

  auto file_name = paths::file_name(op.destination);
  if (!file_name) return fail("Destination has no filename");
  auto entries = listing::entries(*destination_parent);
  if (!entries) return fail(entries.error());
  const std::string key = name_key(*file_name);
  for (const auto& e : *entries) {
    if (name_key(e.name) == key) return fail("Destination filename conflicts (including case): " + op.destination);
  }

  if (platform::something_at(op.temporary)) return fail("Temporary file needs recovery: " + op.temporary);
  return {};
}

Outcome preflight_all(const std::vector<Operation>& operations) {
  if (operations.empty()) return {};
  std::vector<fs::Path> sources;
  sources.reserve(operations.size());
  for (const auto& op : operations) sources.emplace_back(op.source);
  auto hashes = fs::hash_all(sources);
  for (size_t i = 0; i < operations.size(); ++i) {
    const Operation& op = operations[i];
    if (auto r = preflight(op, false, false); !r) return r;
    if (!hashes[i] || *hashes[i] != op.sha256) return fail("Source changed or missing: " + op.source);
  }
  return {};
}

}  // namespace execution
