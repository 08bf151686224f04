// The update check and the in-place install against a local HTTPS server
// with a certificate made by the test, and packages signed with a minisign
// key made by the test: versions, the manifest's rules, the fetch's limits,
// and an install that replaces a self-contained folder only when everything
// checks.
#include <gtest/gtest.h>

#include <elf.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "commands/updates.hpp"
#include "common/error.hpp"
#include "platform/process.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace updates = commands::updates;
using updates::ManifestError;
using updates::Version;
using command_test::value_of;

// Runs argv with a search of PATH and feeds `input` on stdin. A program that cannot start or that
// exits non-zero is a non-fatal test failure showing the program and its error text, and the
// caller then gets an empty string, so later comparisons fail visibly instead of the test
// stopping.
std::string run_ok(std::vector<std::string> argv, std::string_view input = {}) {
  platform::process::Options o;
  o.argv = std::move(argv);
  o.search_path = true;
  auto r = platform::process::run(o, input);
  EXPECT_TRUE(r && r->status.success()) << o.argv[0] << ": " << (r ? r->err : r.error());
  return r ? r->out : "";
}

void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string rather than
// an error.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With -w0 the output has no line wrapping, so a whole signature file becomes one unbroken JSON
// string in the manifest.
std::string base64(const std::string& bytes) { return run_ok({"base64", "-w0"}, bytes); }

// What an install's program holds here: the header of a program built for
// `machine`, then a line that tells the installs apart (nothing runs it).
std::string program(const std::string& which, uint16_t machine = EM_X86_64) {
  // Value-initialized, so every header field not set below stays zero; only the identity bytes,
  // type and machine carry meaning here.
  Elf64_Ehdr h{};
  std::memcpy(h.e_ident, ELFMAG, SELFMAG);
  h.e_ident[EI_CLASS] = ELFCLASS64;
  h.e_ident[EI_DATA] = ELFDATA2LSB;
  h.e_ident[EI_VERSION] = EV_CURRENT;
  h.e_type = ET_DYN;
  // The doubt cases expect an aarch64 value here, or a shell script with no header at all, to be
  // refused as not built for this computer.
  h.e_machine = machine;
  h.e_version = EV_CURRENT;
  h.e_ehsize = sizeof h;
  // The header's raw bytes and then the marker line, so comparing whole file contents with
  // program("old") or program("new") shows which install is in place.
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + "echo " + which + "\n";
}

updates::Source source_for(std::string site = "https://norvale.test") {
  updates::Source s;
  s.website = site;
  s.downloads = "https://downloads.norvale.test";
  s.public_key = "";
  s.own_version = "1.0.2";
  s.system = "linux";
  s.platform_key = "linux-x86_64";
  return s;
}

// ---- versions ---------------------------------------------------------------

TEST(UpdateVersion, ParsesOnlyThreePlainNumbers) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  // Accepted: exactly three dot-separated ASCII decimal parts, none with a leading zero except a
  // lone 0, and each at most 999999999. Refused: signs, spaces, prefixes, suffixes, empty parts
  // and non-ASCII digits.
  const Case cases[] = {
      {"1.0.2", Version{1, 0, 2}},
      {"0.0.0", Version{0, 0, 0}},
      {"999999999.0.10", Version{999999999, 0, 10}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3.", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"v1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"+1.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1000000000.0.0", std::nullopt},
      {"", std::nullopt},
      {"١.2.3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Version::parse(c.text), c.want) << c.text;
  // Parts are compared as numbers: as text "1.0.10" would sort before "1.0.2", but as numbers 10
  // is greater than 2.
  EXPECT_LT(*Version::parse("1.0.2"), *Version::parse("1.0.10")) << "numbers, not texts";
  // text() gives back the same form parse accepted.
  EXPECT_EQ(Version::parse("1.0.10")->text(), "1.0.10");
}

TEST(UpdateVersion, NotesAddressNamesTheVersion) {
  // The notes anchor is the version with hyphens for dots under the website's /releases/ path, so
  // 1.2.3 becomes #1-2-3.
  EXPECT_EQ(updates::notes_url(source_for(), {1, 2, 3}), "https://norvale.test/releases/#1-2-3");
}

TEST(UpdateVersion, PlatformKeyFromTheMachine) {
  // Only the machines listed here map to a key; any other machine gives an empty key.
  EXPECT_EQ(updates::platform_key_of("x86_64"), "linux-x86_64");
  EXPECT_EQ(updates::platform_key_of("aarch64"), "linux-aarch64");
  EXPECT_EQ(updates::platform_key_of("riscv64"), "");
  // The build's own: Linux, never a Mac key, and no install in place from a
  // build tree.
  auto own = updates::build_source();
  EXPECT_EQ(own.system, "linux");
  EXPECT_TRUE(own.platform_key.starts_with("linux-")) << own.platform_key;
  EXPECT_FALSE(own.install.has_value());
}

// ---- the manifest -----------------------------------------------------------

TEST(UpdateManifest, Evaluate) {
  struct Case {
    const char* name;
    const char* manifest;
    std::string want;  // "none", an error's name, or "version download installable"
  };
  // Traced from the cases: a version not above 1.0.2, or no version at all, gives none. The
  // download URL is checked even then, and must begin with the downloads origin and a slash.
  // Without a linux entry the download falls back to downloads plus /latest/linux. The update is
  // installable when a platforms key equals the platform key or begins with it and a hyphen.
  const Case cases[] = {
      {"same version", R"({"version":"1.0.2"})", "none"},
      {"numbers compared", R"({"version":"1.0.10"})",
       "1.0.10 https://downloads.norvale.test/latest/linux false"},
      {"older", R"({"version":"1.0.1"})", "none"},
      {"no version", R"({"downloads":{}})", "none"},
      {"two parts", R"({"version":"2.0"})", "Version"},
      {"leading zero", R"({"version":"1.01.0"})", "Version"},
      {"not an object", R"(["1.0.3"])", "Json"},
      {"version a number", R"({"version":103})", "Json"},
      {"downloads not an object", R"({"version":"1.0.3","downloads":"x"})", "Json"},
      {"own download", R"({"version":"1.0.3","downloads":{"linux":"https://downloads.norvale.test/1.0.3/"}})",
       "1.0.3 https://downloads.norvale.test/1.0.3/ false"},
      {"off-site download, even when older",
       R"({"version":"1.0.1","downloads":{"linux":"https://evil.test/x"}})", "DownloadUrl"},
      {"site without slash", R"({"version":"1.0.3","downloads":{"linux":"https://downloads.norvale.test.evil/x"}})",
       "DownloadUrl"},
      {"space", R"({"version":"1.0.3","downloads":{"linux":"https://downloads.norvale.test/a b"}})", "DownloadUrl"},
      {"no-break space", "{\"version\":\"1.0.3\",\"downloads\":{\"linux\":\"https://downloads.norvale.test/a\u00a0b\"}}",
       "DownloadUrl"},
      {"platform key", R"({"version":"1.0.3","platforms":{"linux-x86_64":{}}})",
       "1.0.3 https://downloads.norvale.test/latest/linux true"},
      {"platform key and kind", R"({"version":"1.0.3","platforms":{"linux-x86_64-tarball":1}})",
       "1.0.3 https://downloads.norvale.test/latest/linux true"},
      {"key without hyphen", R"({"version":"1.0.3","platforms":{"linux-x86_64tarball":1}})",
       "1.0.3 https://downloads.norvale.test/latest/linux false"},
      // A Mac-only manifest offers the version but nothing installable here,
      // and its Mac download is not sent to a Linux user.
      {"mac only",
       R"({"version":"1.0.3","downloads":{"mac":"https://downloads.norvale.test/x.dmg"},
           "platforms":{"darwin-aarch64":{},"darwin-aarch64-app":{}}})",
       "1.0.3 https://downloads.norvale.test/latest/linux false"},
  };
  for (const auto& c : cases) {
    // Every case text is valid JSON, so any error seen below comes from evaluate, not from the
    // parser.
    auto manifest = common::json::parse(c.manifest);
    ASSERT_TRUE(manifest) << c.name;
    auto got = updates::evaluate(*manifest, source_for());
    // Folds the three outcomes into one string: an error's name, "none" for no update, or the
    // offered version, download and installable flag.
    std::string text;
    if (!got)
      text = updates::name(got.error());
    else if (!*got)
      text = "none";
    else
      text = (*got)->version + " " + (*got)->download_url + " " + ((*got)->installable ? "true" : "false");
    EXPECT_EQ(text, c.want) << c.name;
    // Every offered version here begins with "1.0.", so substr(4) is its last part: 1.0.10 must
    // give the anchor #1-0-10.
    if (got && *got) {
      EXPECT_EQ((*got)->notes_url, "https://norvale.test/releases/#1-0-" + (*got)->version.substr(4));
    }
  }
}

TEST(UpdateManifest, CheckReportsAnIgnoredManifestOnce) {
  // A bad version and a body that is not JSON each log exactly one line naming the error. A
  // missing body, as after a failed fetch, logs nothing, and all three calls report no update.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(updates::check_from(std::string(R"({"version":"1.01.0"})"), source_for()));
  EXPECT_FALSE(updates::check_from(std::string("moved"), source_for()));
  EXPECT_FALSE(updates::check_from(std::nullopt, source_for()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "update check ignored the release manifest: Version\n"
            "update check ignored the release manifest: Json\n");
}

// ---- a local server, a key and packages ---------------------------------------

// The local HTTPS server as the release and download site of a build.
class LocalServer : public test_support::HttpsServer {
 public:
  using HttpsServer::HttpsServer;
  // Points the website at the local server, the downloads at its /downloads path, and ca_file at
  // the test's own certificate. The public key stays empty, as source_for leaves it.
  updates::Source source() const {
    auto s = source_for(origin());
    s.downloads = origin() + "/downloads";
    s.ca_file = cert().string();
    return s;
  }
};

class Updates : public ::testing::Test {
 protected:
  // Declared before the server, which is built from its path; members are built in declaration
  // order and destroyed in reverse, so the server stops before the folder goes.
  test_support::TempDir dir;
  LocalServer server{dir.path()};
};

TEST_F(Updates, FetchReadsTheManifestWithinItsLimits) {
  auto source = server.source();
  // latest reads releases/latest.json under the website, and the notes anchor is built from the
  // offered version.
  write(server.root() / "releases/latest.json", R"({"version":"1.0.3"})");
  auto got = updates::latest(source);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, "1.0.3");
  EXPECT_EQ(got->notes_url, server.origin() + "/releases/#1-0-3");

  // A 65,536-byte body is still read, and one byte more makes the fetch fail, so this is the exact
  // limit.
  write(server.root() / "exact", std::string(65'536, 'x'));
  write(server.root() / "over", std::string(65'537, 'x'));
  EXPECT_TRUE(updates::fetch(source, server.origin() + "/exact"));
  EXPECT_FALSE(updates::fetch(source, server.origin() + "/over")) << "65,537 bytes";
  // A missing file is an error status; a certificate nobody vouches for and
  // plain http are refused.
  EXPECT_FALSE(updates::fetch(source, server.origin() + "/missing"));
  // Without the test's CA file, the certificate the test made has nothing that vouches for it.
  auto untrusted = source;
  untrusted.ca_file.clear();
  EXPECT_FALSE(updates::fetch(untrusted, server.origin() + "/exact"));
  // Replaces the leading "https" with "http": the same host and port, but plain http.
  auto plain = server.origin();
  plain.replace(0, 5, "http");
  EXPECT_FALSE(updates::fetch(source, plain + "/exact"));
}

TEST_F(Updates, ARedirectIsReadNotFollowed) {
  write(server.root() / "releases/latest.json", R"({"version":"1.0.3"})");
  auto source = server.source();
  // The server answers /redirect with a redirect whose body is "moved". fetch returns that body as
  // it stands, and latest then fails to read it as JSON and logs the Json error.
  source.website = server.origin() + "/redirect";
  auto body = updates::fetch(source, source.manifest_url());
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(*body, "moved");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(updates::latest(source));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "update check ignored the release manifest: Json\n");
}

TEST_F(Updates, NoServerNoUpdate) {
  auto source = server.source();
  // Nothing listens on port 1 of the loopback address; a failed connection ends as no update.
  source.website = "https://127.0.0.1:1";
  EXPECT_FALSE(updates::latest(source));
}

// The trusted comment of a good package of 1.0.3 for this platform.
constexpr const char* kSignedFor103 = "version:1.0.3 platform:linux-x86_64";

// A self-contained install, a signed package of the next version, and the
// commands through the real handler.
class UpdateInstall : public Updates {
 protected:
  command_test::Harness h;
  // Declared after the harness, so the app, pool and status it is given already exist when it is
  // built.
  commands::Handler handler{h.app, h.pool, h.status};
  // URLs the browser hook was asked to open, and programs the restarter was asked to start.
  std::vector<std::string> opened;
  std::vector<fs::path> restarted;
  fs::path install = dir / "apps/norvale";
  fs::path key = dir / "update.key";
  std::string public_key;

  void SetUp() override {
    // Records the URL instead of opening a browser and reports success.
    h.app.set_browser([this](const std::string& url) -> common::Result<void> {
      opened.push_back(url);
      return {};
    });
    // The restarter records the program and returns an error text, so a finished install answers
    // kUpdatedRestartFailed instead of ending the process.
    updates::use_restarter([this](const fs::path& program) {
      restarted.push_back(program);
      return std::string("a test does not restart");
    });
    public_key = make_key(key);
    make_install(install, "old");
  }
  // The restarter and the source are set for the whole process, so each test puts back the build's
  // own before the next one runs.
  void TearDown() override {
    updates::use_restarter(nullptr);
    updates::use_source(updates::build_source());
  }

  // A minisign key pair without a password; the public key's base64 line.
  std::string make_key(const fs::path& secret) {
    fs::path pub = secret.string() + ".pub";
    // -G makes the pair, -W leaves it without a password, and -f overwrites any key already at
    // that path.
    run_ok({"minisign", "-G", "-W", "-f", "-p", pub.string(), "-s", secret.string()});
    std::istringstream lines(read(pub));
    std::string line;
    // The public key file holds a comment line and then the base64 key, so the second line is the
    // one kept.
    std::getline(lines, line);
    std::getline(lines, line);
    return line;
  }

  // The layout of a self-contained install: the program, the sidecar, and the
  // share/norvale/self-contained marker file.
  static void make_install(const fs::path& folder, const std::string& which, const std::string& bin = "") {
    write(folder / "bin/norvale", bin.empty() ? program(which) : bin);
    // Adds owner read, write and execute; the good-install test checks that the execute bit
    // survives the replacement.
    fs::permissions(folder / "bin/norvale", fs::perms::owner_all, fs::perm_options::add);
    write(folder / "libexec/norvale/norvale-sidecar", which);
    write(folder / "share/norvale/self-contained", "");
  }

  // Publishes a package of a "new" install: the manifest offers
  // `offered`, the signature's trusted comment carries `comment`, the
  // package's program is `bin` (one for this platform when empty).
  void publish(const std::string& offered, const std::string& comment, const fs::path& signing_key,
               const std::string& bin = "") {
    fs::path staging = dir / "staging";
    // Cleared first so a previous publish in the same test leaves no files in the new package.
    fs::remove_all(staging);
    make_install(staging, "new", bin);
    fs::path package = server.root() / "downloads/norvale.tar.gz";
    fs::create_directories(package.parent_path());
    // Archives "." from the staging folder, so paths in the package are relative to the install's
    // root.
    run_ok({"tar", "--create", "--gzip", "--file", package.string(), "--directory", staging.string(), "."});
    // The detached signature goes outside the server root; -t sets the trusted comment the
    // installer reads for version and platform.
    run_ok({"minisign", "-S", "-s", signing_key.string(), "-m", package.string(), "-x",
            (dir / "package.minisig").string(), "-t", comment});
    // Only a platforms entry for this platform key, with the package URL and the whole .minisig
    // file in base64; there is no downloads entry, so the download page falls back to
    // /latest/linux.
    common::json::Value manifest = {
        {"version", offered},
        {"platforms",
         {{"linux-x86_64",
           {{"url", server.origin() + "/downloads/norvale.tar.gz"},
            {"signature", base64(read(dir / "package.minisig"))}}}}}};
    write(server.root() / "releases/latest.json", common::json::write(manifest));
  }

  updates::Source installing_source() const {
    // Adds the public key and the install folder to the server source; the not-installable test
    // shows that each of the two is needed.
    auto s = server.source();
    s.public_key = public_key;
    s.install = install;
    return s;
  }

  // The folder holding the install has nothing of the update left in it.
  std::vector<std::string> beside_install() const {
    std::vector<std::string> names;
    // Lists the install's parent folder, where leftovers of an update would show up.
    for (const auto& e : fs::directory_iterator(install.parent_path())) names.push_back(e.path().filename());
    return names;
  }
};

TEST_F(UpdateInstall, AGoodSignatureReplacesTheFolderAndRestarts) {
  publish("1.0.3", kSignedFor103, key);
  // The handler's commands read this process-wide source.
  updates::use_source(installing_source());
  auto check = value_of(h.call(handler, "update_check", "{}"));
  EXPECT_EQ(check["version"], "1.0.3");
  EXPECT_EQ(check["installable"], true);

  // The install replaces the folder and then asks the restarter; its error text becomes the reply.
  auto reply = h.call(handler, "update_install", "{}");
  EXPECT_EQ(reply.text, updates::kUpdatedRestartFailed) << "the stand-in does not restart";
  ASSERT_EQ(restarted.size(), 1u);
  // The restart targets the program at the same path, which now holds the new one.
  EXPECT_EQ(restarted[0], install / "bin/norvale");
  EXPECT_EQ(read(install / "bin/norvale"), program("new"));
  EXPECT_EQ(read(install / "libexec/norvale/norvale-sidecar"), "new");
  EXPECT_EQ(fs::status(install / "bin/norvale").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(beside_install(), std::vector<std::string>{"norvale"}) << "the old folder and the download are gone";
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(h.activity.updating()) << "the guard is released";
}

TEST_F(UpdateInstall, EveryDoubtLeavesTheInstallAndOpensTheDownloadPage) {
  // A valid key pair whose signatures cannot match the public key the installer is given.
  fs::path other_key = dir / "other.key";
  make_key(other_key);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* why;
  };
  const Case cases[] = {
      {"flipped byte",
       [&] {
         publish("1.0.3", kSignedFor103, key);
         fs::path package = server.root() / "downloads/norvale.tar.gz";
         std::string bytes = read(package);
         // Flips the lowest bit of the middle byte after signing, so the signature no longer
         // matches the bytes.
         bytes[bytes.size() / 2] ^= 0x01;
         write(package, bytes);
       },
       "the package's signature does not match"},
      {"wrong key", [&] { publish("1.0.3", kSignedFor103, other_key); }, "the signature was made with another key"},
      {"older signed version", [&] { publish("1.0.3", "version:1.0.1", key); },
       "the signature is for another version than the one offered"},
      {"unsigned version", [&] { publish("1.0.3", "timestamp:1 platform:linux-x86_64", key); },
       "the signature does not name the update's version"},
      {"unsigned platform", [&] { publish("1.0.3", "version:1.0.3", key); },
       "the signature does not name the update's platform"},
      {"platform named twice",
       [&] { publish("1.0.3", "version:1.0.3 platform:linux-x86_64 platform:linux-x86_64", key); },
       "the signature does not name the update's platform"},
      // The other platform's own package of the same version, offered
      // under this platform's key.
      {"signed for the other platform",
       [&] { publish("1.0.3", "version:1.0.3 platform:linux-aarch64", key, program("new", EM_AARCH64)); },
       "the signature is for another platform than this computer's"},
      {"signed for this platform, built for the other",
       [&] { publish("1.0.3", kSignedFor103, key, program("new", EM_AARCH64)); },
       "the update's program is not built for this computer"},
      {"a script in the program's place", [&] { publish("1.0.3", kSignedFor103, key, "#!/bin/sh\necho new\n"); },
       "the update's program is not built for this computer"},
      {"off-site package",
       [&] {
         publish("1.0.3", kSignedFor103, key);
         auto m = *common::json::parse(read(server.root() / "releases/latest.json"));
         // Another host than the downloads origin, while the signature itself stays good.
         m["platforms"]["linux-x86_64"]["url"] = "https://127.0.0.2/norvale.tar.gz";
         write(server.root() / "releases/latest.json", common::json::write(m));
       },
       "The update file isn't on the downloads server"},
  };
  // Each case republishes over the same paths, so the only state carried between cases is cleared
  // here or checked as unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    opened.clear();
    c.arrange();
    updates::use_source(installing_source());
    testing::internal::CaptureStderr();
    auto reply = h.call(handler, "update_install", "{}");
    std::string diagnostics = testing::internal::GetCapturedStderr();
    // A refused package is not an error reply: the command answers null and opens the download
    // page instead.
    EXPECT_EQ(reply.text, "null");
    EXPECT_NE(diagnostics.find("in-place update failed, opening the download: " + std::string(c.why)),
              std::string::npos)
        << diagnostics;
    // Exactly one URL is opened, the download page built from the downloads origin.
    EXPECT_EQ(opened, std::vector<std::string>{server.origin() + "/downloads/latest/linux"});
    EXPECT_TRUE(restarted.empty());
    EXPECT_EQ(read(install / "bin/norvale"), program("old"));
    EXPECT_EQ(beside_install(), std::vector<std::string>{"norvale"});
  }
}

TEST_F(UpdateInstall, NotInstallableWithoutKeyOrReplaceableFolder) {
  publish("1.0.3", kSignedFor103, key);
  auto blank = installing_source();
  // A key of only whitespace counts as no key.
  blank.public_key = " \t";
  auto package_manager = installing_source();
  // Without an install folder the update can only be offered, never installed in place.
  package_manager.install.reset();
  for (const auto& source : {blank, package_manager}) {
    opened.clear();
    updates::use_source(source);
    EXPECT_EQ(value_of(h.call(handler, "update_check", "{}"))["installable"], false);
    EXPECT_EQ(h.call(handler, "update_install", "{}").text, "null");
    EXPECT_EQ(opened, std::vector<std::string>{server.origin() + "/downloads/latest/linux"});
    EXPECT_EQ(read(install / "bin/norvale"), program("old"));
  }
  // The installer itself refuses a blank key before it downloads anything.
  auto refused = updates::install_signed(blank);
  ASSERT_FALSE(refused);
  EXPECT_EQ(beside_install(), std::vector<std::string>{"norvale"});
}

TEST_F(UpdateInstall, NoUpdateOrABusyProgramAnswersAndOpensNothing) {
  // The same version as the build's own: the check answers null and the install answers
  // kUpdateNotFound.
  write(server.root() / "releases/latest.json", R"({"version":"1.0.2"})");
  updates::use_source(installing_source());
  EXPECT_EQ(h.call(handler, "update_check", "{}").text, "null");
  EXPECT_EQ(h.call(handler, "update_install", "{}").text, updates::kUpdateNotFound);

  publish("1.0.3", kSignedFor103, key);
  // Holds the activity guard for the rest of the test, so the install meets a running scan.
  auto scan = h.activity.begin_scan();
  ASSERT_TRUE(scan);
  EXPECT_EQ(h.call(handler, "update_install", "{}").text, "Norvale can update after the scan finishes.");
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(read(install / "bin/norvale"), program("old"));
}

TEST_F(UpdateInstall, ReleaseNotesAndSupportOpenTheBrowser) {
  updates::use_source(installing_source());
  // A valid version opens its notes anchor; an invalid one is refused and opens nothing, so
  // exactly two URLs are recorded.
  EXPECT_EQ(h.call(handler, "release_notes_open", R"({"version":"1.2.3"})").text, "null");
  EXPECT_EQ(h.call(handler, "release_notes_open", R"({"version":"1.2"})").text, "Unknown version");
  EXPECT_EQ(h.call(handler, "support_open", "{}").text, "null");
  EXPECT_EQ(opened, (std::vector<std::string>{server.origin() + "/releases/#1-2-3", server.origin() + "/support/"}));
  auto insecure = installing_source();
  // With a plain-http website, support_open refuses to open anything.
  insecure.website = "http://norvale.test";
  updates::use_source(insecure);
  EXPECT_EQ(h.call(handler, "support_open", "{}").text, "Only secure web pages can be opened.");
}

}  // namespace
