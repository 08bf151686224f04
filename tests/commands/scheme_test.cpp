// The scheme's routes on real files: the page's assets with their policy,
// granted files with byte ranges, and the refusals that keep commands and
// files to our own page.
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "command_harness.hpp"
#include "commands/scheme.hpp"
#include "preparation/media_access.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"

namespace {

// Returns the first header whose name matches exactly, with case counting. An absent header gives
// "", so the cases expect "" where no Content-Range is sent.
std::string header(const commands::Response& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "";
}

// A response carries its bytes either in body or as a file handle with a size. For a file this
// reads size bytes from offset 0 of the handle, and a failed read gives "".
std::string whole(commands::Response& r) {
  if (!r.file) return r.body;
  auto bytes = platform::read_at(r.file->fd.get(), 0, r.file->size);
  return bytes.value_or("");
}

// A packed page made here the way the build packs it.
struct Page {
  // The vectors are reserved to the file count up front because each table entry points into
  // packed and paths. A reallocation during the pushes would leave the earlier entries pointing at
  // freed strings, and for the same reason a Page must not be copied or moved once built.
  std::vector<std::string> packed;
  std::vector<commands::EmbeddedAsset> table;
  std::vector<std::string> paths;
  Page(std::initializer_list<std::pair<const char*, std::string>> files) {
    packed.reserve(files.size());
    paths.reserve(files.size());
    for (const auto& [path, content] : files) {
      // The buffer is Brotli's worst case for this input plus 16 spare bytes. size goes in as the
      // room available and comes back as the bytes written.
      std::string out(BrotliEncoderMaxCompressedSize(content.size()) + 16, '\0');
      size_t size = out.size();
      // Quality 9, the default window and generic mode. The return value is not checked, so the
      // resize below depends on the call having succeeded.
      BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data()));
      out.resize(size);
      packed.push_back(out);
      paths.push_back(path);
      // Each entry holds its path, the compressed bytes with their compressed size, and the
      // original size, which find_asset needs to give back the plain text.
      table.push_back({paths.back(), reinterpret_cast<const unsigned char*>(packed.back().data()), size,
                       content.size()});
    }
  }
};

TEST(EmbeddedPage, ServesFilesWithFallbacksAndThePolicyOnDocuments) {
  Page page({{"/index.html", "<!doctype html><title>Norvale</title>"},
             {"/assets/index-abc.js", "console.log(1)"},
             {"/about.html", "<p>about</p>"},
             {"/guide/index.html", "<p>guide</p>"}});
  // An exact path is served as it is; "/about" gains ".html" and "/guide" gains "/index.html". Any
  // other path, "/" included, falls back to the root index.html, so routes of the page such as
  // "/screen/review" load the document.
  struct Case {
    const char* asked;
    const char* served;
  } cases[] = {
      {"/index.html", "/index.html"},       {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/about", "/about.html"},            {"/guide", "/guide/index.html"},
      {"/screen/review", "/index.html"},    {"/", "/index.html"},
  };
  for (const auto& c : cases) {
    auto asset = commands::find_asset(page.table, c.asked);
    ASSERT_TRUE(asset) << c.asked;
    EXPECT_EQ(asset->path, c.served) << c.asked;
  }
  auto script = commands::find_asset(page.table, "/assets/index-abc.js");
  EXPECT_EQ(script->bytes, "console.log(1)");
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  EXPECT_FALSE(script->is_document);
  // "/x" is served through the index fallback, so what it gets is a document and carries the
  // policy.
  EXPECT_TRUE(commands::find_asset(page.table, "/x")->is_document);

  // With no /index.html in the table there is nothing to fall back to, and an unknown path is an
  // error.
  Page no_document({{"/assets/a.css", "a{}"}});
  auto missing = commands::find_asset(no_document.table, "/nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "asset not found");
}

// The window's side of the window operations: what the page asked for.
struct RecordedWindow : commands::WindowOperations {
  // Only attention requests are recorded. The other window operations do nothing, because these
  // tests check only what the page asked for.
  std::vector<platform::Notice> attention;
  void set_theme(std::optional<std::string>) override {}
  void request_attention(const platform::Notice& words) override { attention.push_back(words); }
  void start_dragging() override {}
  void title_click(std::string_view) override {}
};

// Members are built in the order they are declared. app needs activity and loop.queue, handler
// needs app, pool and status, and scheme needs page.table, handler, grants and window, so moving a
// member above what it uses breaks construction.
struct SchemeHarness {
  RecordedWindow window;
  command_test::Loop loop;
  store::app_runtime::Activity activity;
  commands::App app{activity, loop.queue, nullptr};
  commands::BlockingPool pool;
  commands::SerialWorker status;
  commands::Handler handler{app, pool, status};
  preparation::media::FileScope grants;
  Page page{{"/index.html", "<!doctype html>"}};
  // The grant check captures this, so a SchemeHarness must stay where it was built and must not be
  // copied or moved.
  commands::Scheme scheme{page.table, "norvale://localhost", handler,
                          [this](const std::string& p) { return grants.allows(p); }, &window};

  // handle may answer later, from the loop, so the loop runs until the callback has stored a
  // response. The test only ever reads that stored response.
  commands::Response ask(commands::Request request) {
    std::optional<commands::Response> out;
    scheme.handle(std::move(request), [&](commands::Response r) { out = std::move(r); });
    loop.run_until([&] { return out.has_value(); });
    return std::move(*out);
  }
};

// Builds a request marked as coming from our own page, with no origin, range or body; tests change
// the fields they are about.
commands::Request ours(std::string method, std::string path) {
  commands::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.from_our_page = true;
  return r;
}

TEST(Scheme, ThePageDocumentCarriesTheContentSecurityPolicy) {
  SchemeHarness h;
  auto r = h.ask(ours("GET", "/index.html"));
  EXPECT_EQ(r.status, 200);
  const std::string policy = header(r, "Content-Security-Policy");
  // Each directive is looked up as a substring, so the order of the directives in the header does
  // not matter. The trailing ";" after script-src 'self' makes sure no other source follows it.
  for (auto directive : {"default-src 'self'", "script-src 'self';", "frame-src 'none'", "object-src 'none'",
                         "form-action 'none'", "connect-src 'self' https://photon.komoot.io",
                         "img-src 'self' data: blob:", "media-src 'self' blob:"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
  // The policy must not allow eval anywhere, whatever directive would carry it.
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

TEST(Scheme, TheMediaServerIsInThePolicyAndItsAddressGoesOnlyToOurPage) {
  SchemeHarness h;
  auto policy = [&] { return header(h.ask(ours("GET", "/index.html")), "Content-Security-Policy"); };
  auto media = [&](bool from_our_page) {
    auto r = ours("POST", "/shell/media");
    r.from_our_page = from_our_page;
    return h.ask(std::move(r));
  };
  // Before a media server is set, media-src lists only 'self' and blob:, and /shell/media answers
  // null.
  EXPECT_NE(policy().find("media-src 'self' blob:;"), std::string::npos) << policy();
  EXPECT_EQ(media(true).body, "null");

  // The first argument is the origin that goes into media-src. The second is the base with its
  // path, which /shell/media answers only to our own page.
  h.scheme.set_media_server("http://127.0.0.1:4711", "http://127.0.0.1:4711/secret/");
  EXPECT_NE(policy().find("media-src 'self' blob: http://127.0.0.1:4711;"), std::string::npos) << policy();
  EXPECT_EQ(media(true).body, R"({"base":"http://127.0.0.1:4711/secret/"})");
  auto stranger = media(false);
  EXPECT_EQ(stranger.status, 403);
  // A request that is not from our page gets 403, and the base with its path part appears nowhere
  // in the body.
  EXPECT_EQ(stranger.body.find("secret"), std::string::npos);
}

TEST(Scheme, CommandsComeOnlyFromOurPageAndOrigin) {
  SchemeHarness h;
  auto call = [&](bool from_our_page, std::optional<std::string> origin) {
    auto r = ours("POST", "/ipc/places_search");
    r.from_our_page = from_our_page;
    r.origin = std::move(origin);
    r.body = R"({"query":"Oslo"})";
    return h.ask(std::move(r));
  };
  // A command needs both a request from our page and either the page's exact origin or no origin
  // at all. The answer to places_search contains the query it was given.
  auto answered = call(true, "norvale://localhost");
  EXPECT_EQ(answered.status, 200);
  EXPECT_NE(answered.body.find("Oslo"), std::string::npos);
  EXPECT_EQ(call(true, std::nullopt).status, 200);
  // Refused cases: a request not from our page even with the right origin, a foreign origin, the
  // literal "null" origin, and a host that only begins like ours, which shows the origin is
  // compared whole.
  for (auto [from_our_page, origin] : std::vector<std::pair<bool, std::optional<std::string>>>{
           {false, "norvale://localhost"}, {true, "https://evil.example"}, {true, "null"},
           {true, "norvale://localhost.evil"}, {false, std::nullopt}}) {
    auto refused = call(from_our_page, origin);
    EXPECT_EQ(refused.status, 403) << origin.value_or("(none)");
    EXPECT_EQ(refused.body, "request refused: not from Norvale's own page");
  }
  // Commands take POST only. Their names are matched with case counting, and the unknown name is
  // echoed in the 404 body.
  auto get = ours("GET", "/ipc/places_search");
  EXPECT_EQ(h.ask(get).status, 405);
  auto unknown = h.ask(ours("POST", "/ipc/Places_search"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "command Places_search not found");
}

// The page says what finished with its request for attention; the window
// gets the words as they came, or nothing when they are not texts.
TEST(Scheme, AttentionCarriesThePagesWords) {
  SchemeHarness h;
  auto attention = [&](std::string body) {
    auto r = ours("POST", "/shell/attention");
    r.body = std::move(body);
    return h.ask(std::move(r));
  };
  // A title with a body, a title alone, and an empty body are all accepted. The empty body is
  // recorded as a notice with an empty summary, which makes three notices in all.
  EXPECT_EQ(attention(R"({"title":"Scan complete","body":"“Holidays” is ready to review."})").status, 200);
  EXPECT_EQ(attention(R"({"title":"Move complete"})").status, 200);
  EXPECT_EQ(attention("").status, 200);
  // A non-string title, a non-string body, an array and broken JSON are each refused with 400, and
  // none of them records a notice.
  for (const char* wrong : {R"({"title":3})", R"({"body":["a"]})", "[]", "{"}) {
    auto refused = attention(wrong);
    EXPECT_EQ(refused.status, 400) << wrong;
  }
  ASSERT_EQ(h.window.attention.size(), 3u);
  EXPECT_EQ(h.window.attention[0].summary, "Scan complete");
  EXPECT_EQ(h.window.attention[0].body, "“Holidays” is ready to review.");
  EXPECT_EQ(h.window.attention[1].summary, "Move complete");
  EXPECT_EQ(h.window.attention[1].body, "");
  EXPECT_EQ(h.window.attention[2].summary, "");
}

struct GrantedFile : SchemeHarness {
  test_support::TempDir dir;
  std::string path;
  std::string content;
  GrantedFile() {
    // 5000 bytes of a repeating a-to-z run, so every range has content that can be predicted and
    // compared by substr.
    for (int i = 0; i < 5000; ++i) content += static_cast<char>('a' + i % 26);
    // The space and '#' in the name make sure the path survives percent-encoding and decoding in
    // the file route.
    path = dir.write("clips/my clip #1.mp4", content).string();
    EXPECT_TRUE(preparation::media::grant(std::filesystem::path(path), grants));
  }
  // Asks for the absolute path, percent-encoded, after /file/, with an optional Range header.
  commands::Response get(const std::string& file, std::optional<std::string> range = std::nullopt) {
    auto r = ours("GET", "/file/" + test_support::percent_encode(file));
    r.range = std::move(range);
    return ask(std::move(r));
  }
};

TEST(GrantedFiles, ServeTheWholeFileAndByteRanges) {
  GrantedFile g;
  auto whole_file = g.get(g.path);
  EXPECT_EQ(whole_file.status, 200);
  EXPECT_EQ(whole_file.content_type, "video/mp4");
  EXPECT_EQ(header(whole_file, "Accept-Ranges"), "bytes");
  EXPECT_EQ(whole(whole_file), g.content);

  struct Case {
    const char* range;
    int status;
    const char* content_range;
    size_t first;
    size_t length;
  } cases[] = {
      {"bytes=100-199", 206, "bytes 100-199/5000", 100, 100},
      {"bytes=4990-", 206, "bytes 4990-4999/5000", 4990, 10},
      {"bytes=-25", 206, "bytes 4975-4999/5000", 4975, 25},
      {"bytes=4000-9999", 206, "bytes 4000-4999/5000", 4000, 1000},
      {"bytes=0-0", 206, "bytes 0-0/5000", 0, 1},
      {"bytes=5000-", 416, "bytes */5000", 0, 0},
      {"bytes=7-3", 200, "", 0, 5000},      // malformed: the whole file
      {"bytes=0-1,5-9", 200, "", 0, 5000},  // several ranges: the whole file
      {"items=0-9", 200, "", 0, 5000},
  };
  for (const auto& c : cases) {
    auto r = g.get(g.path, c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(header(r, "Content-Range"), c.content_range) << c.range;
    // A 416 answer carries no part of the file, so its body is not compared.
    if (c.status != 416) {
      EXPECT_EQ(whole(r), g.content.substr(c.first, c.length)) << c.range;
    }
  }
}

TEST(GrantedFiles, RefusePathsOutsideTheGrantsAndInexactForms) {
  GrantedFile g;
  auto other = g.dir.write("clips/other.mp4", "secret").string();
  const std::string folder = g.dir.path().string();
  // A granted form of a path that is not itself granted gets 403. Every form that is not exact
  // gets 400 before any grant is looked up: "..", ".", a doubled slash, a trailing slash, a NUL, a
  // relative path and a cut-off escape.
  struct Case {
    std::string encoded;
    int status;
  } cases[] = {
      {test_support::percent_encode(other), 403},
      {test_support::percent_encode(folder + "/clips/../clips/my clip #1.mp4"), 400},
      {test_support::percent_encode(folder + "/clips/./my clip #1.mp4"), 400},
      {test_support::percent_encode(folder + "//clips/my clip #1.mp4"), 400},
      {test_support::percent_encode(g.path + "/"), 400},
      {test_support::percent_encode(g.path) + "%00", 400},
      {test_support::percent_encode("clips/my clip #1.mp4"), 400},
      {test_support::percent_encode(g.path) + "%2", 400},
      // Decoded once: "%252F" is "%2F" in the name, never a second slash.
      {test_support::percent_encode(folder) + "%252Fclips%252Fmy%2520clip%2520%25231.mp4", 403},
  };
  for (const auto& c : cases) {
    auto r = g.ask(ours("GET", "/file/" + c.encoded));
    EXPECT_EQ(r.status, c.status) << c.encoded;
    // No refusal may open the file; only a response that is sent carries a handle.
    EXPECT_FALSE(r.file.has_value()) << c.encoded;
  }
  // Even the exact granted path is refused when the request does not come from our page.
  auto stranger = ours("GET", "/file/" + test_support::percent_encode(g.path));
  stranger.from_our_page = false;
  EXPECT_EQ(g.ask(stranger).status, 403);
}

TEST(GrantedFiles, ALinkSwappedInAfterTheGrantIsRefused) {
  GrantedFile g;
  auto secret = g.dir.write("private/secret.txt", "do not show").string();
  // The granted file itself becomes a link.
  std::filesystem::rename(g.path, g.dir / "kept.mp4");
  std::filesystem::create_symlink(secret, g.path);
  auto r = g.get(g.path);
  EXPECT_EQ(r.status, 404);
  EXPECT_FALSE(r.file.has_value());
  EXPECT_EQ(r.body.find("do not show"), std::string::npos);

  // A folder on the way becomes a link to another folder holding a file of
  // the same name.
  GrantedFile h;
  h.dir.write("elsewhere/my clip #1.mp4", "other bytes");
  std::filesystem::rename(h.dir / "clips", h.dir / "clips-kept");
  std::filesystem::create_directory_symlink(h.dir / "elsewhere", h.dir / "clips");
  EXPECT_EQ(h.get(h.path).status, 404);

  // Something that is not a regular file in the file's place.
  GrantedFile f;
  std::filesystem::remove(f.path);
  // A FIFO made with POSIX mkfifo stands where the file was; anything that is not a regular file
  // answers 404.
  ASSERT_EQ(::mkfifo(f.path.c_str(), 0600), 0);
  EXPECT_EQ(f.get(f.path).status, 404);
}

}  // namespace
