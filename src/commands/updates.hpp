// Updates: the release manifest on the web site, the check the page makes
// at start, the in-place install of a signed package, and the web pages of
// the release notes and of support.
//
// The manifest (JSON; other keys are ignored):
//   {"version": "1.0.3",
//    "downloads": {"linux": "https://<downloads>/..."},
//    "platforms": {"linux-x86_64": {"url": "https://<downloads>/....tar.gz",
//                                   "signature": "<base64 of the .minisig file>"}}}
// The check offers an update when `version` is newer than the program's; it
// is installable in place when `platforms` has this machine's key (or the
// key, "-" and a package kind), the build has an update key, and the program
// runs from a self-contained folder it can replace (platform/self_update.hpp).
// Anything else sends the user to the download page.
//
// The install verifies before anything is replaced: the package's address is
// on the downloads site, its minisign signature checks with the build's key,
// and the signature's trusted comment names the manifest's version
// ("version:1.0.3"), which must be newer than the program's. Every doubt
// fails closed, and the command then opens the download page.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "commands/table.hpp"
#include "common/error.hpp"
#include "common/json.hpp"

namespace commands::updates {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;

  // Exactly "major.minor.patch": each part 1 to 9 ASCII digits without a
  // leading zero (but "0" itself); nothing before, between or after.
  [[nodiscard]] static std::optional<Version> parse(std::string_view text);
  std::string text() const;
  auto operator<=>(const Version&) const = default;
};

// Why a manifest was ignored; written by its name.
enum class ManifestError { kJson, kVersion, kDownloadUrl };
const char* name(ManifestError error);

struct AvailableUpdate {
  std::string version;
  std::string notes_url;
  std::string download_url;
  bool installable = false;
  common::json::Value to_json() const;
};

// Where updates come from and what this program is: the build's values
// (common/build_info.hpp) and this machine's. Sites have no trailing slash.
struct Source {
  std::string website;
  std::string downloads;
  // The minisign public key; blank: nothing is installed in place.
  std::string public_key;
  std::string own_version;
  // "linux"
  std::string system;
  // "linux-x86_64", "linux-aarch64"; blank on a machine no package is made for.
  std::string platform_key;
  // The self-contained folder the program runs from, when it can be replaced.
  std::optional<std::filesystem::path> install;
  // Certificate authorities to trust instead of the system's (tests' local
  // server only).
  std::string ca_file;

  std::string manifest_url() const { return website + "/releases/latest.json"; }
  std::string support_url() const { return website + "/support/"; }
  std::string default_download_url() const;
};

// The build's source. A test build also takes NORVALE_TEST_UPDATE_SITE,
// _DOWNLOADS, _KEY, _CA and _INSTALL from the environment, so tests can
// point it at a local server; a shipped build reads none of them.
Source build_source();
// The platform key of a machine name from uname ("x86_64", "aarch64").
std::string platform_key_of(std::string_view machine);

// Process-wide: the source that the commands use (build_source() unless a
// test set another) and what restarts the program after an install (exec
// unless a test set another; it returns only when the restart failed, with
// the reason).
void use_source(Source source);
Source current_source();
using Restarter = std::function<std::string(const std::filesystem::path& program)>;
void use_restarter(Restarter restarter);

std::string notes_url(const Source& source, const Version& version);

// The manifest's offer for this program; no update, or why the manifest
// was ignored.
[[nodiscard]] std::expected<std::optional<AvailableUpdate>, ManifestError> evaluate(const common::json::Value& manifest,
                                                                                     const Source& source);
// evaluate() on the body (none: no update); an ignored manifest leaves one
// line on standard error.
std::optional<AvailableUpdate> check_from(const std::optional<std::string>& body, const Source& source);
// The manifest's body: https only, no redirect followed, 10 s in all, 5 s
// to connect, at most 65,536 bytes.
[[nodiscard]] common::Result<std::string> fetch(const Source& source, const std::string& url);
// The whole check; never fails. Installable only when the updater is
// configured and the program can be replaced.
std::optional<AvailableUpdate> latest(const Source& source);
// The build has a public key that is not blank.
bool updater_configured(const Source& source);
// Downloads, verifies and installs the update in place. The installed
// program to restart; none when the installer found no update for this
// machine; or why it could not.
[[nodiscard]] common::Result<std::optional<std::filesystem::path>> install_signed(const Source& source);

Answer update_check(Call& call);
Answer update_install(Call& call);
Answer release_notes_open(Call& call);
Answer support_open(Call& call);

inline constexpr const char* kUpdateNotFound =
    "Norvale couldn't find the update. Check your internet connection and try again.";
inline constexpr const char* kUpdatedRestartFailed = "Norvale was updated. Quit and open it again to finish.";

}  // namespace commands::updates
