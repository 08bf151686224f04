/*
 * Keeps the application's settings as one flat JSON object in the same row as the grouping record;
 * AppSettings reads and writes the grouping keys and its own keys in that single object. get
 * returns the stored record or fresh defaults. set takes the workspace lock, a job slot and a
 * connection in that order, then, inside an immediate transaction, merges a patch of known keys
 * into the current record, checks it and writes it back. SetupDefaults reads a strict setup object
 * and copies its home and folder choices into a grouping record.
 */
#include "store/settings.hpp"

#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include "common/error.hpp"
#include "common/json_sorted.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"
#include "store/review_settings.hpp"

namespace store::settings {

namespace words = store::grouping_config::words;

// The enum's numeric value indexes the word table, so each table must follow its enum's order.
std::string_view word(Theme v) { return kThemeWords[static_cast<size_t>(v)]; }
std::string_view word(TextSize v) { return kTextSizeWords[static_cast<size_t>(v)]; }

// The index words::read yields is cast back to the enum.
Theme read_word(const common::json::In& in, std::type_identity<Theme>) {
  return static_cast<Theme>(words::read(in, kThemeWords));
}
TextSize read_word(const common::json::In& in, std::type_identity<TextSize>) {
  return static_cast<TextSize>(words::read(in, kTextSizeWords));
}
std::string write_word(Theme v) { return std::string(word(v)); }
std::string write_word(TextSize v) { return std::string(word(v)); }

namespace {

// The keys of the application beside the grouping's; each may be absent.
using common::json::Field;
constexpr auto kDefaulted = common::json::Presence::Defaulted;

constexpr auto kAppFields = std::tuple{
    Field{"includeSubfolders", &AppSettings::include_subfolders, kDefaulted},
    Field{"checkDuplicates", &AppSettings::check_duplicates, kDefaulted},
    Field{"showRawThumbnails", &AppSettings::show_raw_thumbnails, kDefaulted},
    Field{"theme", &AppSettings::theme, kDefaulted},
    Field{"textSize", &AppSettings::text_size, kDefaulted},
};

}  // namespace

AppSettings AppSettings::read_json(const common::json::In& in) {
  AppSettings s;
  s.grouping = grouping_config::Settings::read_json(in);
  common::json::read_fields(in, s, kAppFields);
  return s;
}

// App keys are written into the grouping record's object rather than nested, which is why
// store_settings keeps them when it overwrites only grouping keys.
common::json::Value AppSettings::to_json() const {
  common::json::Value v = grouping.to_json();
  common::json::write_fields_into(v, *this, kAppFields);
  return v;
}

AppSettings fresh() {
  AppSettings s;
  s.grouping = review_settings::fresh_settings();
  return s;
}

SetupDefaults SetupDefaults::read_json(const common::json::In& in) {
  static constexpr std::string_view kFields[] = {"preferences", "home", "folderLanguage", "folderNames",
                                                 "yearFolders"};
  const common::json::Value& o = in.object();
  // Keys are taken in the order they appear, so an unknown key is named as
  // soon as it is met; missing keys are named after all keys were read.
  for (auto it = o.begin(); it != o.end(); ++it) {
    if (std::find(std::begin(kFields), std::end(kFields), it.key()) == std::end(kFields)) {
      common::json::In(it.value(), &in, it.key())
          .fail("unknown field `" + it.key() +
                "`, expected one of `preferences`, `home`, `folderLanguage`, `folderNames`, `yearFolders`");
    }
  }
  // preferences may be absent, while home and yearFolders are required.
  SetupDefaults d;
  d.preferences = in.maybe<AppSettings>("preferences");
  d.home = in.req<grouping_config::HomeSetting>("home");
  d.folder_language = grouping_config::read_folder_language(in.at("folderLanguage"));
  d.folder_names = grouping_config::read_folder_names(in.at("folderNames"));
  d.year_folders = in.req<bool>("yearFolders");
  return d;
}

// Only these four fields change; every other field of the record keeps its value.
void SetupDefaults::apply(grouping_config::Settings& record) const {
  record.home = home;
  record.folder_names = folder_names;
  record.year_folders = year_folders;
  record.folder_language = folder_language;
}

common::Result<AppSettings> get(common::sqlite::Connection& conn) {
  // The reader's own text (a database error, a JSON position) tells the
  // user nothing they can act on; it goes to the diagnostics.
  auto unavailable = [](const std::string& why) {
    std::fprintf(stderr, "the stored settings cannot be read: %s\n", why.c_str());
    return std::unexpected(std::string(kSettingsUnavailable));
  };
  auto row = review_settings::stored_settings_text(conn);
  if (!row) return unavailable(row.error());
  // A missing row yields defaults without writing anything.
  if (!*row) return fresh();
  auto record = common::json::from_text<AppSettings>(**row);
  if (!record) return unavailable(record.error());
  return record;
}

common::Result<AppSettings> get(const std::filesystem::path& project) {
  auto conn = store::connect(project);
  NORVALE_TRY(conn);
  return get(*conn);
}

common::Result<AppSettings> set(const std::filesystem::path& project, const common::json::Value& patch) {
  // Released in reverse: connection, then job slot, then workspace lock.
  auto lock = store::lock(project);
  NORVALE_TRY(lock);
  auto job = job_slot::reserve(project);
  NORVALE_TRY(job);
  auto conn = store::connect(project);
  NORVALE_TRY(conn);

  using common::fail;
  // Every early return below rolls the transaction back.
  auto transaction = common::sqlite::Transaction::immediate(*conn);
  if (!transaction) return fail(transaction.error().message);
  if (auto ok = store::ensure_reviewable(*conn); !ok) return fail(ok.error());
  // Through a connection of its own: the transaction has written nothing yet.
  auto current = get(project);
  if (!current) return fail(current.error());
  common::json::Value merged = current->to_json();
  // A non-object patch is refused only after the lock, slot and transaction were taken; the early
  // return releases all of them.
  if (!patch.is_object()) return fail("Settings patch must be an object");
  std::vector<std::string> keys;
  for (auto it = patch.begin(); it != patch.end(); ++it) keys.push_back(it.key());
  // Sorting makes the error independent of patch order: a patch with unknown keys "b" and "a"
  // reports "Unknown setting: a".
  std::sort(keys.begin(), keys.end());
  for (const auto& k : keys) {
    // Only keys that the current record's to_json already emits can be patched.
    if (!merged.contains(k)) return fail("Unknown setting: " + k);
    merged[k] = patch.at(k);
  }
  // Parsing the merged object again turns a patched value of the wrong shape into an error before
  // anything is written.
  auto record = common::json::from_value<AppSettings>(merged);
  if (!record) return fail(record.error());
  if (auto ok = review_settings::validate_settings(record->grouping); !ok) return fail(ok.error());
  // The merged object is stored, not the re-serialised record. Commit comes last, so any earlier
  // failure leaves the stored row as it was.
  if (auto stored = conn->execute(review_settings::kUpsertSettings, {common::json::write_sorted(merged)}); !stored)
    return fail(stored.error().message);
  if (auto committed = transaction->commit(); !committed) return fail(committed.error().message);
  return std::move(*record);
}

}  // namespace store::settings
