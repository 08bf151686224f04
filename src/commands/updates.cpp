/*
 * Checks the release manifest on the downloads site for a newer version of the program. Where the
 * running copy sits in a folder it can replace, it downloads, verifies and installs the new
 * package in place; otherwise it opens the download page. A Source carries the sites, public key,
 * own version, platform key and install folder; it is built from the build's constants or set
 * through use_source, and it is shared with the restarter under one mutex. latest fetches and
 * evaluates the manifest for both commands, while install_signed fetches it again and checks the
 * package's signature, signed version and signed platform before anything is replaced.
 */
#include "commands/updates.hpp"
#include "common/error.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "common/build_info.hpp"
#include "common/text.hpp"
#include "platform/https.hpp"
#include "platform/minisign.hpp"
#include "platform/os_release.hpp"
#include "platform/self_update.hpp"

namespace commands::updates {
namespace {

// The largest manifest read is 65,536 bytes (64 KiB), passed to fetch as max_bytes.
constexpr uint64_t kLargestManifest = 65'536;
// A whole program: generous, but a bound.
constexpr uint64_t kLargestPackage = 1ull << 30;
// The whole package download may take five minutes, against ten seconds for a manifest fetch.
constexpr auto kInstallerLimit = std::chrono::seconds(300);

// The source stays empty until current_source first builds it or use_source sets it. It is read
// and written only under the lock, as is the restarter.
struct Shared {
  std::mutex lock;
  std::optional<Source> source;
  Restarter restarter;
};

// Never destroyed: a command may still run on the pool while the process ends.
Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

// An address on the downloads site: the site, a slash, and no white space.
bool on_downloads_site(const Source& source, std::string_view url) {
  // The trailing slash matters: a host that merely begins with the same text fails, because the
  // next character must be a slash. White space anywhere in the address refuses it.
  return url.starts_with(source.downloads + "/") && !common::has_white_space(url);
}

// A missing key and a value of another kind both give nothing, so a number where text was expected
// counts as absent.
std::optional<std::string> text_at(const common::json::Value& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The installer's entry for this machine: the platform key itself, else the
// key of a tarball package; the package kinds that are not a tarball of a
// self-contained folder cannot be installed here.
const common::json::Value* package_entry(const common::json::Value& manifest, const std::string& platform_key) {
  auto platforms = manifest.find("platforms");
  // An empty platform key (an unknown machine) finds no entry. The bare key is tried before the
  // "-tarball" key, so "linux-x86_64" wins over "linux-x86_64-tarball" when both exist.
  if (platforms == manifest.end() || !platforms->is_object() || platform_key.empty()) return nullptr;
  for (const std::string& key : {platform_key, platform_key + "-tarball"}) {
    auto it = platforms->find(key);
    if (it != platforms->end() && it->is_object()) return &*it;
  }
  return nullptr;
}

// The value of the field "<name>:<value>" among the trusted comment's
// fields (parted by white space); none when it is missing or named twice
// (no trust in either).
std::optional<std::string_view> signed_field(std::string_view comment, std::string_view name) {
  // Fields are cut at each space or tab. A field counts only when the name is followed directly by
  // a colon, so "versions:1" never matches "version". Example: "file:a version:1.0.3" gives
  // "1.0.3", while "version:1 version:2" gives nothing.
  std::optional<std::string_view> found;
  size_t at = 0;
  while (at < comment.size()) {
    size_t end = comment.find_first_of(" \t", at);
    if (end == std::string_view::npos) end = comment.size();
    std::string_view field = comment.substr(at, end - at);
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      if (found) return std::nullopt;
      found = field.substr(name.size() + 1);
    }
    // Consecutive separators leave empty fields, which match nothing. Stepping past end also ends
    // the loop after the last field.
    at = end + 1;
  }
  return found;
}

// The version that the trusted comment names ("version:1.0.3").
std::optional<Version> signed_version(std::string_view comment) {
  auto text = signed_field(comment, "version");
  return text ? Version::parse(*text) : std::nullopt;
}

}  // namespace

// ---- versions and the manifest ---------------------------------------------

std::optional<Version> Version::parse(std::string_view text) {
  uint64_t parts[3] = {};
  size_t count = 0;
  size_t at = 0;
  for (;;) {
    size_t end = text.find('.', at);
    std::string_view part = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // count == 3 here means a fourth part was found.
    if (count == 3 || part.empty() || part.size() > 9) return std::nullopt;
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    uint64_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    parts[count++] = value;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (count != 3) return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

std::string Version::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

// The final return is reached only for a value outside the enumerators.
const char* name(ManifestError error) {
  switch (error) {
    case ManifestError::kJson: return "Json";
    case ManifestError::kVersion: return "Version";
    case ManifestError::kDownloadUrl: return "DownloadUrl";
  }
  return "Json";
}

common::json::Value AvailableUpdate::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["version"] = version;
  v["notesUrl"] = notes_url;
  v["downloadUrl"] = download_url;
  v["installable"] = installable;
  return v;
}

// Used when the manifest names no download for this system, giving the downloads address followed
// by "/latest/linux".
std::string Source::default_download_url() const { return downloads + "/latest/" + system; }

// Any other machine gives an empty key, which leaves updates not installable and finds no package
// entry.
std::string platform_key_of(std::string_view machine) {
  if (machine == "x86_64") return "linux-x86_64";
  if (machine == "aarch64" || machine == "arm64") return "linux-aarch64";
  return "";
}

Source build_source() {
  Source s;
  s.website = common::build_info::kWebsite;
  s.downloads = common::build_info::kDownloads;
  s.public_key = common::build_info::kUpdatePublicKey;
  s.own_version = common::build_info::kVersion;
  s.system = "linux";
  if (auto machine = platform::machine_architecture(); !machine.empty()) s.platform_key = platform_key_of(machine);
  s.install = platform::self_update::running_install();
#ifdef NORVALE_TEST_UPDATE_SOURCE
  // Only in builds with NORVALE_TEST_UPDATE_SOURCE: each variable that is set replaces its field,
  // pointing the updater at another site, key, certificate authority or install folder.
  auto take = [](const char* name, std::string& into) {
    if (const char* v = std::getenv(name)) into = v;
  };
  take("NORVALE_TEST_UPDATE_SITE", s.website);
  take("NORVALE_TEST_UPDATE_DOWNLOADS", s.downloads);
  take("NORVALE_TEST_UPDATE_KEY", s.public_key);
  take("NORVALE_TEST_UPDATE_CA", s.ca_file);
  if (const char* v = std::getenv("NORVALE_TEST_UPDATE_INSTALL")) s.install = std::filesystem::path(v);
#endif
  return s;
}

void use_source(Source source) {
  auto& s = shared();
  std::lock_guard lock(s.lock);
  s.source = std::move(source);
}

Source current_source() {
  auto& s = shared();
  std::lock_guard lock(s.lock);
  // The source is built on first use and then kept until use_source replaces it. A copy is
  // returned, so callers work without the lock.
  if (!s.source) s.source = build_source();
  return *s.source;
}

void use_restarter(Restarter restarter) {
  auto& s = shared();
  std::lock_guard lock(s.lock);
  s.restarter = std::move(restarter);
}

std::string notes_url(const Source& source, const Version& version) {
  // Version 1.0.3 gives the website followed by "/releases/#1-0-3".
  return fmt::format("{}/releases/#{}-{}-{}", source.website, version.major, version.minor, version.patch);
}

std::expected<std::optional<AvailableUpdate>, ManifestError> evaluate(const common::json::Value& manifest,
                                                                     const Source& source) {
  // A document that is not an object, or that has fields of the wrong kind, is kJson.
  if (!manifest.is_object()) return std::unexpected(ManifestError::kJson);
  auto version_entry = manifest.find("version");
  auto downloads = manifest.find("downloads");
  auto platforms = manifest.find("platforms");
  // The shape first: a manifest that is not one is reported as such.
  if (version_entry != manifest.end() && !version_entry->is_string()) return std::unexpected(ManifestError::kJson);
  if (downloads != manifest.end() && !downloads->is_object()) return std::unexpected(ManifestError::kJson);
  if (platforms != manifest.end() && !platforms->is_object()) return std::unexpected(ManifestError::kJson);
  if (downloads != manifest.end()) {
    for (const auto& [key, value] : downloads->items())
      if (!value.is_string()) return std::unexpected(ManifestError::kJson);
  }
  // A manifest without "version" is well-formed but offers nothing.
  if (version_entry == manifest.end()) return std::nullopt;

  auto offered = Version::parse(version_entry->get<std::string>());
  auto own = Version::parse(source.own_version);
  // An unparsable own version is reported like a bad offered one, so a build with a malformed
  // version never sees updates.
  if (!offered || !own) return std::unexpected(ManifestError::kVersion);

  // This system's own entry only: another system's package is never offered.
  std::string download = source.default_download_url();
  // The download address is checked before the version comparison, so a bad address is reported
  // even when nothing newer is offered.
  if (downloads != manifest.end()) {
    if (auto chosen = text_at(*downloads, source.system.c_str())) {
      if (!on_downloads_site(source, *chosen)) return std::unexpected(ManifestError::kDownloadUrl);
      download = *chosen;
    }
  }
  // An equal or older version offers nothing, whatever the download entry says.
  if (*offered <= *own) return std::nullopt;

  bool installable = false;
  // The update counts as installable when any platform key equals this machine's key, or begins
  // with it and a hyphen, as "linux-x86_64-tarball" does for "linux-x86_64". This flag is only an
  // offer: install_signed looks for the bare or "-tarball" entry itself.
  if (platforms != manifest.end() && !source.platform_key.empty()) {
    for (const auto& [key, value] : platforms->items())
      installable = installable || key == source.platform_key || key.starts_with(source.platform_key + "-");
  }
  return AvailableUpdate{offered->text(), notes_url(source, *offered), download, installable};
}

std::optional<AvailableUpdate> check_from(const std::optional<std::string>& body, const Source& source) {
  if (!body) return std::nullopt;
  // The result starts as kJson, so a body that does not parse is logged as such. Any manifest
  // problem is logged and treated as no update.
  std::expected<std::optional<AvailableUpdate>, ManifestError> result = std::unexpected(ManifestError::kJson);
  if (auto manifest = common::json::parse(*body)) result = evaluate(*manifest, source);
  if (!result) {
    std::fprintf(stderr, "update check ignored the release manifest: %s\n", name(result.error()));
    return std::nullopt;
  }
  return *result;
}

common::Result<std::string> fetch(const Source& source, const std::string& url) {
  // Ten seconds in all and five to connect, with at most kLargestManifest bytes. ca_file lets a
  // source name its own certificate authority.
  platform::https::Request request{.url = url,
                                   .whole = std::chrono::seconds(10),
                                   .connect = std::chrono::seconds(5),
                                   .max_bytes = kLargestManifest,
                                   .user_agent = "Norvale",
                                   .ca_file = source.ca_file};
  return platform::https::get(request);
}

// A blank public key means this build cannot verify packages.
bool updater_configured(const Source& source) { return !common::is_blank(source.public_key); }

std::optional<AvailableUpdate> latest(const Source& source) {
  // A failed fetch becomes an absent body, which check_from answers with no update, so a network
  // error never reaches the page.
  auto body = fetch(source, source.manifest_url());
  std::optional<std::string> got;
  if (body) got = std::move(*body);
  auto update = check_from(got, source);
  // The manifest's offer holds only if this build also has a key and runs from a replaceable
  // folder.
  if (update) update->installable = update->installable && updater_configured(source) && source.install.has_value();
  return update;
}

// ---- the install -----------------------------------------------------------

common::Result<std::optional<std::filesystem::path>> install_signed(const Source& source) {
  // A manifest address that is not HTTPS is refused before any network use.
  if (!source.manifest_url().starts_with("https://")) return common::fail("Invalid update address");
  if (!source.install) return common::fail("the program does not run from a folder it can replace");
  // The key first: a build without one never downloads a package.
  auto key = platform::minisign::parse_public_key(source.public_key);
  if (!key) return common::fail(key.error());

  auto body = fetch(source, source.manifest_url());
  if (!body) return common::fail("the release manifest could not be read: " + body.error());
  auto manifest = common::json::parse(*body);
  if (!manifest || !manifest->is_object()) return common::fail("the release manifest is not valid");
  auto offered_text = text_at(*manifest, "version");
  auto offered = offered_text ? Version::parse(*offered_text) : std::nullopt;
  auto own = Version::parse(source.own_version);
  if (!offered || !own) return common::fail("the release manifest has no valid version");
  // When nothing is newer or there is no package for this machine, the result is an empty path
  // rather than an error, and update_install then opens the download page.
  if (*offered <= *own) return std::optional<std::filesystem::path>();
  const common::json::Value* entry = package_entry(*manifest, source.platform_key);
  if (!entry) return std::optional<std::filesystem::path>();

  auto url = text_at(*entry, "url");
  // The package address must lie on the downloads site, as the manifest's download entry must.
  if (!url || !on_downloads_site(source, *url)) return common::fail("The update file isn't on the downloads server");
  auto signature = text_at(*entry, "signature");
  if (!signature) return common::fail("the update has no signature");

  // The package is written through download->fd() and then read back through the same descriptor
  // for the signature check.
  auto download = platform::self_update::Download::beside(*source.install);
  if (!download) return common::fail("no room for the download: " + download.error());
  platform::https::Request request{.url = *url,
                                   .whole = kInstallerLimit,
                                   .connect = std::chrono::seconds(5),
                                   .max_bytes = kLargestPackage,
                                   .user_agent = "Norvale",
                                   .ca_file = source.ca_file};
  // The download is capped at kLargestPackage bytes within kInstallerLimit.
  if (auto got = platform::https::download(request, download->fd()); !got)
    return common::fail("the update could not be downloaded: " + got.error());

  // Nothing of the package is unpacked or run before these checks.
  auto verified = platform::minisign::verify(download->fd(), *signature, *key);
  if (!verified) return common::fail(verified.error());
  // The version and platform come from the signature's trusted comment, not from the manifest. A
  // manifest edited to offer another version therefore fails here: the signed version must equal
  // the offered one and be newer than this program.
  auto signed_for = signed_version(verified->trusted_comment);
  if (!signed_for) return common::fail("the signature does not name the update's version");
  if (*signed_for != *offered) return common::fail("the signature is for another version than the one offered");
  if (*signed_for <= *own) return common::fail("the signed update is not newer than this version");
  // The package of one platform signed for that platform only: the same
  // version built for another computer would unpack into a program that
  // cannot start here.
  auto signed_platform = signed_field(verified->trusted_comment, "platform");
  if (!signed_platform) return common::fail("the signature does not name the update's platform");
  if (*signed_platform != source.platform_key)
    return common::fail("the signature is for another platform than this computer's");

  // Only after every check does the install folder change. The path returned is the new executable
  // under bin in that folder.
  if (auto replaced = platform::self_update::replace(*source.install, download->path(), source.platform_key); !replaced)
    return common::fail(replaced.error());
  return std::optional<std::filesystem::path>(*source.install / "bin" / "norvale");
}

// ---- the commands ----------------------------------------------------------

Answer update_check(Call&) {
  // Any failure, from fetch to manifest, answers null, the same as when no newer version exists.
  auto update = latest(current_source());
  if (!update) return common::json::Value(nullptr);
  return update->to_json();
}

Answer update_install(Call& call) {
  // One copy of the source serves both the check and the install, so a use_source call in between
  // cannot mix two sources.
  Source source = current_source();
  auto update = latest(source);
  // With no newer version this command answers an error, where update_check answers null.
  if (!update) return std::unexpected(kUpdateNotFound);
  {
    // Held until the program restarts or the download page opens.
    auto guard = call.app.activity().begin_update();
    NORVALE_TRY(guard);
    // A package that is not installable, or an install that fails or finds nothing, falls through
    // to opening the download page. Only a finished install tries to restart.
    if (update->installable) {
      auto installed = install_signed(source);
      if (installed && *installed) {
        Restarter restarter;
        {
          auto& s = shared();
          std::lock_guard lock(s.lock);
          restarter = s.restarter;
        }
        // A set restarter replaces the platform restart. It is copied out under the lock and
        // called outside it, and any return from it is treated as a failure to start.
        std::string why = restarter ? restarter(**installed) : platform::self_update::restart(**installed);
        // The new program is in place; only starting it failed.
        std::fprintf(stderr, "the updated program could not be started: %s\n", why.c_str());
        return std::unexpected(kUpdatedRestartFailed);
      }
      if (!installed)
        std::fprintf(stderr, "in-place update failed, opening the download: %s\n", installed.error().c_str());
    }
  }
  NORVALE_TRY(call.app.open_https(update->download_url));
  return common::json::Value(nullptr);
}

Answer release_notes_open(Call& call) {
  auto text = call.args.text("version");
  // The text must parse as a release version before any notes address is built from it.
  auto version = Version::parse(text);
  if (!version) return std::unexpected("Unknown version");
  NORVALE_TRY(call.app.open_https(notes_url(current_source(), *version)));
  return common::json::Value(nullptr);
}

Answer support_open(Call& call) {
  NORVALE_TRY(call.app.open_https(current_source().support_url()));
  return common::json::Value(nullptr);
}

}  // namespace commands::updates
