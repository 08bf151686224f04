#include "duplicates/analyze.hpp"
#include "common/error.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/text.hpp"
#include "duplicates/evidence.hpp"
#include "platform/filesystem.hpp"
#include "platform/workers.hpp"
#include "preparation/assets.hpp"
#include "store/grouping_input.hpp"

namespace duplicates {

using grouping::duplicates_report::DuplicateSet;
using grouping::duplicates_report::Evidence;
using grouping::duplicates_report::Report;
using grouping::duplicates_report::Unit;

namespace {

namespace fs = std::filesystem;

constexpr unsigned kMaxWorkers = 4;
constexpr const char* kChangedWhileComparing = "A candidate changed while comparing files; rescan to check it.";

[[nodiscard]] common::Result<std::vector<Candidate>> read_candidates(common::sqlite::Connection& conn,
                                                                     const std::string& root_id) {
  auto st = conn.prepare(
      "SELECT m.id,coalesce(gm.asset_group_id,'file:'||m.id),m.relative_path,m.absolute_path,"
      "coalesce(gm.role,?2),m.size_bytes,m.quick_fingerprint FROM media_files m "
      "LEFT JOIN asset_group_members gm ON gm.media_file_id=m.id WHERE m.root_id=?1 AND m.missing=0 "
      "ORDER BY m.relative_path,m.id");
  if (!st) return std::unexpected(st.error().message);
  // A file in no group stands for itself.
  st->bind_all({root_id, preparation::assets::stored(preparation::assets::MemberRole::Primary)});
  std::vector<Candidate> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error().message);
    if (!*row) break;
    int64_t size = st->int64(5);
    if (size < 0) return std::unexpected(fmt::format("Invalid size {} of media file {}", size, st->text(0)));
    Candidate c{st->text(0), st->text(1), st->text(2), st->text(3), st->text(4), static_cast<uint64_t>(size),
                st->text(6)};
    // Files already moved into the output folder are the organiser's own.
    if (store::grouping_input::in_output_folder(c.relative_path)) continue;
    out.push_back(std::move(c));
  }
  return out;
}

struct Hashed {
  std::unordered_map<std::string, Evidence> evidence;  // by file id
  std::vector<std::string> issues;
  uint64_t checked = 0;
};

// Hashes every job on the worker pool and gathers the results on this thread.
[[nodiscard]] common::Result<Hashed> hash_jobs(const std::vector<const Candidate*>& jobs,
                                               const std::atomic<bool>& cancel, const Progress& progress) {
  Hashed out;
  if (jobs.empty()) return out;
  // A job that throws leaves its file without a result; the count below
  // turns that into an error of the whole check.
  size_t received = 0;
  platform::workers::each(
      jobs.size(), platform::workers::count(jobs.size(), kMaxWorkers, 2),
      [&](size_t i) { return inspect(*jobs[i], cancel); },
      [&](size_t i, common::Result<Evidence>&& evidence) {
        ++received;
        ++out.checked;
        if (evidence)
          out.evidence.emplace(jobs[i]->file_id, std::move(*evidence));
        else
          out.issues.push_back(std::move(evidence.error()));
        if (progress) progress(out.checked);
      },
      &cancel);
  if (cancel.load()) return std::unexpected(std::string(kCancelled));
  if (received < jobs.size()) return std::unexpected(std::string("The duplicate check stopped before every file was checked"));
  return out;
}

// The files of one unit, in candidate order.
struct UnitFiles {
  std::string id;
  std::vector<const Candidate*> files;
};

// A unit's key while units are formed: an unhashed file stands as
// "unchecked:<file id>" so that the unit can match no other.
UnitKey key_with_unchecked(const UnitFiles& unit, const std::unordered_map<std::string, Evidence>& evidence) {
  UnitKey key;
  for (const Candidate* c : unit.files) {
    auto e = evidence.find(c->file_id);
    key.push_back({c->role, c->size_bytes, e == evidence.end() ? "unchecked:" + c->file_id : e->second.sha256});
  }
  std::sort(key.begin(), key.end());
  return key;
}

bool unchanged_since_hashing(const Evidence& e) {
  auto identity = platform::filesystem::identity(e.absolute_path);
  auto signature = platform::filesystem::metadata::signature_impl(e.absolute_path, false);
  return identity && signature && *identity == e.identity && *signature == e.metadata_signature;
}

bool set_unchanged(const DuplicateSet& set) {
  auto unit_unchanged = [](const Unit& u) { return std::ranges::all_of(u.files, unchanged_since_hashing); };
  return unit_unchanged(set.retained) && std::ranges::all_of(set.copies, unit_unchanged);
}

uint64_t file_count(const std::vector<Unit>& units) {
  uint64_t n = 0;
  for (const auto& u : units) n += u.files.size();
  return n;
}

// Units of one key bucket into sets: each unit joins the first set whose
// retained unit it equals, or starts a set of its own.
void form_sets(std::vector<Unit> bucket, const std::atomic<bool>& cancel, Report& report) {
  std::stable_sort(bucket.begin(), bucket.end(), [](const Unit& a, const Unit& b) {
    const auto& pa = a.files.front().relative_path;
    const auto& pb = b.files.front().relative_path;
    return pa != pb ? pa < pb : a.id < b.id;
  });
  std::vector<DuplicateSet> sets;
  for (auto& unit : bucket) {
    bool placed = false, failed = false;
    for (auto& set : sets) {
      auto same = units_equal(set.retained, unit, cancel);
      if (!same) {
        report.issues.push_back(same.error());
        failed = true;
        break;
      }
      if (*same) {
        set.copies.push_back(std::move(unit));
        placed = true;
        break;
      }
    }
    if (!placed && !failed) sets.push_back({std::move(unit), {}});
  }
  for (auto& set : sets) {
    if (set.copies.empty()) continue;
    // The bytes were compared after hashing; a file touched since could
    // have been compared half old, half new.
    if (!set_unchanged(set)) {
      report.issues.emplace_back(kChangedWhileComparing);
      continue;
    }
    report.extra_files += file_count(set.copies);
    report.sets.push_back(std::move(set));
  }
}

[[nodiscard]] common::Result<void> find_partial_matches(const std::vector<Candidate>& candidates, const Hashed& hashed,
                                                        const std::map<std::string, UnitKey>& unit_keys,
                                                        const std::atomic<bool>& cancel, Report& report) {
  if (candidates.empty() || hashed.evidence.empty()) return {};
  std::map<std::pair<uint64_t, std::string>, std::vector<const Candidate*>> buckets;
  for (const auto& c : candidates) {
    auto e = hashed.evidence.find(c.file_id);
    if (e != hashed.evidence.end()) buckets[{e->second.size_bytes, e->second.sha256}].push_back(&c);
  }
  for (const auto& [_, files] : buckets) {
    if (files.size() < 2) continue;
    // Files of equal hash in units of one key are whole duplicates (or were
    // refused as such); only units that differ make a partial match.
    std::set<UnitKey> distinct;
    for (const Candidate* c : files) distinct.insert(unit_keys.at(c->unit_id));
    if (distinct.size() < 2) continue;
    const Evidence& first = hashed.evidence.at(files.front()->file_id);
    std::vector<Evidence> group{first};
    for (size_t i = 1; i < files.size(); ++i) {
      const Evidence& other = hashed.evidence.at(files[i]->file_id);
      auto same = bytes_equal(first, other, cancel);
      NORVALE_TRY(same);
      if (*same) group.push_back(other);
    }
    if (group.size() >= 2) report.partial_matches.push_back(std::move(group));
  }
  return {};
}

[[nodiscard]] common::Result<void> capture_membership(const std::vector<Candidate>& candidates, Report& report) {
  std::set<fs::path> folders;
  auto collect = [&](const Unit& u) {
    for (const auto& f : u.files) folders.insert(fs::path(f.absolute_path).parent_path());
  };
  for (const auto& set : report.sets) {
    collect(set.retained);
    for (const auto& copy : set.copies) collect(copy);
  }
  if (folders.empty()) return {};
  std::map<fs::path, std::set<std::string>> inventoried;
  for (const auto& c : candidates) {
    fs::path p(c.absolute_path);
    std::string name = p.filename().string();
    if (common::is_valid_utf8(name)) inventoried[p.parent_path()].insert(std::move(name));
  }
  for (const auto& folder : folders) {
    auto listed = directory_names(folder);
    NORVALE_TRY(listed);
    std::vector<std::string> expected;
    if (auto it = inventoried.find(folder); it != inventoried.end()) expected.assign(it->second.begin(), it->second.end());
    std::string path_text = common::utf8_lossy(folder.native());
    // A file the inventory does not know may be a companion that was never
    // paired; moving the others would split the asset.
    if (*listed != expected) return std::unexpected(fmt::format("Companion membership changed in {}. Scan again.", path_text));
    report.membership_directories.push_back({path_text, std::move(*listed)});
  }
  return {};
}

}  // namespace

common::Result<Report> analyze(common::sqlite::Connection& conn, const std::string& root_id,
                               const std::atomic<bool>& cancel, const Progress& progress) {
  auto candidates = read_candidates(conn, root_id);
  NORVALE_TRY(candidates);

  std::map<std::pair<uint64_t, std::string_view>, size_t> pair_counts;
  for (const auto& c : *candidates) ++pair_counts[{c.size_bytes, c.quick_fingerprint}];
  std::vector<const Candidate*> jobs;
  for (const auto& c : *candidates)
    if (pair_counts[{c.size_bytes, c.quick_fingerprint}] > 1) jobs.push_back(&c);

  auto hashed = hash_jobs(jobs, cancel, progress);
  NORVALE_TRY(hashed);
  Report report;
  report.checked_files = hashed->checked;
  report.issues = std::move(hashed->issues);

  std::map<std::string, UnitFiles> units;
  for (const auto& c : *candidates) {
    auto& u = units[c.unit_id];
    u.id = c.unit_id;
    u.files.push_back(&c);
  }
  std::map<std::string, UnitKey> unit_keys;
  std::map<UnitKey, std::vector<Unit>> key_buckets;
  for (const auto& [id, files] : units) {
    // A unit without any hashed file can join no set and no hash bucket, so
    // its key would never be read; most units of a library are such.
    if (std::ranges::none_of(files.files, [&](const Candidate* c) { return hashed->evidence.contains(c->file_id); }))
      continue;
    UnitKey key = key_with_unchecked(files, hashed->evidence);
    unit_keys.emplace(id, key);
    bool complete = std::ranges::all_of(files.files, [&](const Candidate* c) { return hashed->evidence.contains(c->file_id); });
    if (!complete) continue;
    Unit unit{id, {}};
    for (const Candidate* c : files.files) unit.files.push_back(hashed->evidence.at(c->file_id));
    key_buckets[std::move(key)].push_back(std::move(unit));
  }
  for (auto& [_, bucket] : key_buckets) form_sets(std::move(bucket), cancel, report);

  NORVALE_TRY(find_partial_matches(*candidates, *hashed, unit_keys, cancel, report));

  std::stable_sort(report.sets.begin(), report.sets.end(), [](const DuplicateSet& a, const DuplicateSet& b) {
    return a.retained.files.front().relative_path < b.retained.files.front().relative_path;
  });

  std::set<std::string> copy_files;
  for (const auto& set : report.sets)
    for (const auto& copy : set.copies)
      for (const auto& f : copy.files) copy_files.insert(f.id);
  for (auto& group : report.partial_matches)
    std::erase_if(group, [&](const Evidence& e) { return copy_files.contains(e.id); });
  std::erase_if(report.partial_matches, [](const auto& group) { return group.size() < 2; });

  NORVALE_TRY(capture_membership(*candidates, report));
  return report;
}

}  // namespace duplicates
