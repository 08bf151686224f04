/*
 * Runs the bundled RAW helper and makes private copies of RAW files for it to read. `stage` copies
 * a source into the project's raw-export cache and returns a `Staged` that deletes the copy when
 * it goes out of scope. `render` and `capabilities` both go through `request`, which installs and
 * starts the helper, writes one JSON request and checks the JSON reply. `Setup::standard` supplies
 * the program, folder and time limit that each request needs.
 */
#include "raw_export/renderer.hpp"

#include "common/error.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/files.hpp"
#include "platform/filesystem.hpp"
#include "platform/fs.hpp"
#include "platform/private_copy.hpp"
#include "platform/private_folder.hpp"
#include "platform/process.hpp"

NORVALE_EMBEDDED_HELPER(raw)

namespace raw_export::renderer {

namespace fs = std::filesystem;
namespace efs = platform::filesystem;

namespace {

fs::path cache_folder(const fs::path& project) { return project / "cache" / "raw-export"; }

[[nodiscard]] common::Result<void> make_cache_folder(const fs::path& folder) {
  NORVALE_TRY(efs::no_symlinks(folder));
  return platform::make_folders(folder);
}

// The staged name keeps the source's extension so that the decoder can tell
// the format by it; "raw" when there is none or it is not valid UTF-8.
std::string staged_name(const fs::path& source) {
  // Example: "shot.dng" gives ".dng", trimmed to "dng", and so "source-<uuid>.dng". "shot" has no
  // extension and gets "source-<uuid>.raw". The UUID keeps two stagings of the same file apart.
  std::string ext = source.extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty() || !common::is_valid_utf8(ext)) ext = "raw";
  return "source-" + common::uuid::v4() + "." + ext;
}

}  // namespace

common::Result<Setup> Setup::standard() {
  auto folder = platform::private_runtime_folder();
  NORVALE_TRY(folder);
  return Setup{preparation::embedded_helper::programs::raw(), *folder, kTimeLimit};
}

// The moved-from object is left with an empty path, so its destructor's drop() returns at once and
// removes nothing.
Staged::Staged(Staged&& o) noexcept : path_(std::move(o.path_)), identity_(std::move(o.identity_)) {
  o.path_.clear();
  o.identity_.clear();
}

Staged& Staged::operator=(Staged&& o) noexcept {
  if (this != &o) {
    // The file this object held is dropped first, so assigning over a live Staged removes its old
    // copy.
    drop();
    path_ = std::move(o.path_);
    identity_ = std::move(o.identity_);
    o.path_.clear();
    o.identity_.clear();
  }
  return *this;
}

Staged::~Staged() { drop(); }

void Staged::drop() {
  // The path is removed only if it still has the identity recorded at creation. It is cleared
  // either way, so a second drop does nothing.
  if (path_.empty()) return;
  auto now = efs::identity(path_);
  if (now && *now == identity_) platform::remove_file(path_);
  path_.clear();
}

common::Result<common::json::Value> request(const Setup& setup, common::json::Value object, const Cancel& cancel) {
  auto helper =
      preparation::embedded_helper::install(setup.program, {.folder = setup.folder,
                                                            .check = preparation::embedded_helper::Check::EveryInstall,
                                                            .integrity_text = std::string(kIntegrityText)});
  NORVALE_TRY(helper);

  const std::string id = common::uuid::v4();
  // A fresh id replaces any id the caller set. The reply must echo this id, which ties the reply
  // to this run.
  object["id"] = id;
  auto child = preparation::embedded_helper::start(
      *helper, {.in = platform::process::Stream::Pipe,
                .out = platform::process::Stream::Pipe,
                .err = platform::process::Stream::Pipe,
                .env = {{std::string(kMemoryTunables.first), std::string(kMemoryTunables.second)}}});
  NORVALE_TRY(child);
  // The helper's error output is read and dropped (past its limit) only so
  // that a chatty helper never blocks on a full pipe.
  const auto ran = platform::process::communicate(
      *child, common::json::write(object),
      {.timeout = setup.time_limit, .cancel = &cancel, .max_out = kReplyLimit, .max_err = kErrorLimit});
  if (ran.cancelled || ran.timed_out) {
    // Cancel and time-out share one branch, and the cancel flag picks the text. finish() in the
    // job runner looks for the "Export cancelled" prefix to mark a failure as cancelled.
    return std::unexpected(cancel.load() ? "Export cancelled." : "RAW rendering timed out.");
  }
  // Output is kept up to one byte past kReplyLimit. A longer reply therefore arrives here as
  // kReplyLimit + 1 bytes and is refused without being parsed.
  if (ran.out.size() > kReplyLimit) return std::unexpected("RAW helper reply exceeded its limit.");
  auto reply = common::json::parse(ran.out);
  NORVALE_TRY(reply);
  // The "error" text is returned before the id check, so an error reply that lacks the id still
  // reports its own message.
  if (reply->is_object()) {
    if (auto e = reply->find("error"); e != reply->end() && e->is_string()) return std::unexpected(e->get<std::string>());
  }
  if (!reply->is_object() || !reply->contains("id") || !(*reply)["id"].is_string() || (*reply)["id"] != id) {
    return std::unexpected("RAW helper request ID mismatch.");
  }
  // Exit status is checked last. A valid, matching reply is still refused if the program exits
  // with failure.
  if (!ran.status.success()) return std::unexpected("RAW helper failed.");
  return std::move(*reply);
}

common::Result<Staged> stage(const fs::path& project, const fs::path& source,
                             const std::optional<std::string>& expected_digest,
                             const std::optional<std::string>& expected_identity) {
  NORVALE_TRY(efs::no_symlinks(source));
  auto identity = efs::identity(source);
  NORVALE_TRY(identity);
  if (expected_identity && *expected_identity != *identity) return std::unexpected("RAW source identity changed.");

  const fs::path folder = cache_folder(project);
  NORVALE_TRY(make_cache_folder(folder));
  const fs::path target = folder / staged_name(source);

  auto original = platform::open_original(source);
  NORVALE_TRY(original);
  // The opened descriptor must be a regular file with the identity taken above. A file swapped in
  // between those two steps fails here.
  if (!original->st.is_file() || efs::identity_text(original->st) != *identity) {
    return std::unexpected("RAW source is not the verified regular file.");
  }
  auto copy = platform::create_new_file(target, 0666);
  NORVALE_TRY(copy);
  // The copy is wrapped at once, so any early return below lets the Staged destructor remove the
  // half-written file.
  Staged staged(target, efs::identity_text(copy->st));

  if (auto copied = platform::copy_contents(original->fd.get(), copy->fd.get()); !copied) {
    return std::unexpected(copied.error());
  }
  NORVALE_TRY(platform::full_sync(copy->fd.get()));
  auto staged_digest = efs::hash(target);
  NORVALE_TRY(staged_digest);
  auto identity_after = efs::identity(source);
  NORVALE_TRY(identity_after);
  auto source_digest = efs::hash(source);
  NORVALE_TRY(source_digest);
  // The copy is kept only if the source kept its identity, the source's hash equals the copy's
  // hash, and, when a digest is given, that digest also equals the copy's hash.
  if (*identity_after != *identity || *source_digest != *staged_digest ||
      (expected_digest && *expected_digest != *staged_digest)) {
    return std::unexpected("RAW source changed. Export stopped.");
  }
  return staged;
}

common::Result<std::string> render(const Setup& setup, const fs::path& staged, types::Look look, types::Format format,
                                   int quality, Size size, const Cancel& cancel) {
  const std::string source = staged.string();
  if (!common::is_valid_utf8(source)) return std::unexpected("RAW source path is not valid UTF-8.");
  common::json::Value object = common::json::Value::object();
  object["mode"] = "render";
  object["source"] = source;
  object["look"] = std::string(types::name(look));
  object["format"] = std::string(types::name(format));
  object["quality"] = quality;
  // Preview caps the longest edge at 1600 pixels. Full sends null instead of a number.
  object["maxEdge"] = size == Size::Preview ? common::json::Value(1600) : common::json::Value(nullptr);
  auto reply = request(setup, std::move(object), cancel);
  NORVALE_TRY(reply);
  auto recipe = reply->find("recipeVersion");
  // Any recipe string other than types::kRecipeVersion, or no string at all, rejects the image.
  if (recipe == reply->end() || !recipe->is_string() || *recipe != types::kRecipeVersion) {
    return std::unexpected("RAW helper recipe version mismatch.");
  }
  auto image = reply->find("imageBase64");
  if (image == reply->end() || !image->is_string()) return std::unexpected("Invalid encoded image");
  std::string bytes;
  if (!common::base64_decode(image->get<std::string>(), bytes)) return std::unexpected("Invalid Base64 image data");
  return bytes;
}

types::Capabilities capabilities(const Setup& setup) {
  const Cancel never{false};
  common::json::Value object = common::json::Value::object();
  object["mode"] = "capabilities";
  auto reply = request(setup, std::move(object), never);
  if (!reply) return {false, {}, {}, reply.error()};
  std::vector<types::Format> formats;
  auto list = reply->find("formats");
  if (list != reply->end() && list->is_array()) {
    for (const auto& entry : *list) {
      // One entry that is not a string or not a known format empties the whole list, so a partly
      // unreadable answer offers no formats.
      const auto f = entry.is_string() ? types::format_named(entry.get<std::string>()) : std::nullopt;
      if (!f) {
        formats.clear();
        break;
      }
      formats.push_back(*f);
    }
  }
  // Availability depends only on Jpg being listed. The looks come from types::kLooks, not from the
  // helper.
  const bool jpg = std::ranges::find(formats, types::Format::Jpg) != formats.end();
  return {jpg, formats, {types::kLooks.begin(), types::kLooks.end()}, std::nullopt};
}

}  // namespace raw_export::renderer
