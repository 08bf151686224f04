// The window's media server end to end on a real socket: granted videos with
// byte ranges, and nothing else.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/scheme.hpp"
#include "platform/loopback_http.hpp"
#include "preparation/media_access.hpp"
#include "support/loopback_client.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::percent_encode;

// A 3000-byte video granted under "review-1", served by a loopback server that hands each request
// to serve_media_request with the allowed origin and the grant check.
struct MediaServer {
  test_support::TempDir dir;
  preparation::media::FileScope grants;
  std::string video, content;
  std::unique_ptr<platform::http::LoopbackServer> server;
  MediaServer() {
    // Repeats the alphabet, so the bytes of any range can be checked with substr on this string.
    for (int i = 0; i < 3000; ++i) content += static_cast<char>('a' + i % 26);
    // The canonical path is the one granted and the one put into routes.
    video = std::filesystem::canonical(dir.write("clips/beach day.mov", content)).string();
    grant(video, "review-1");
    auto started = platform::http::LoopbackServer::start([this](platform::http::Request r) {
      return commands::serve_media_request(r, "norvale://localhost",
                                           [this](const std::string& p) { return grants.allows(p); });
    });
    EXPECT_TRUE(started) << started.error();
    server = std::move(*started);
  }
  void grant(const std::string& path, const std::string& review) {
    ASSERT_TRUE(preparation::media::grant(std::filesystem::path(path), grants, review));
  }
  std::string ask(const std::string& method, const std::string& route, const std::string& extra = "") {
    // Drops the first seven characters of the origin, its scheme part, leaving host and port for
    // the Host header.
    const std::string host = server->origin().substr(7);
    // The request target is the base with the origin removed, followed by the route.
    return test_support::round_trip(test_support::port_of(server->origin()), method + " " + server->base().substr(server->origin().size()) + route +
                                            " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
  }
};

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
std::string body_of(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

TEST(MediaServer, ServesAGrantedVideoWholeAndInRanges) {
  MediaServer m;
  const std::string route = "file/" + percent_encode(m.video);
  const std::string whole = m.ask("GET", route);
  EXPECT_EQ(status_line(whole), "HTTP/1.1 200 OK");
  EXPECT_NE(whole.find("Content-Type: video/quicktime"), std::string::npos);
  EXPECT_NE(whole.find("Accept-Ranges: bytes"), std::string::npos);
  EXPECT_EQ(body_of(whole), m.content);

  // bytes=100-109 is inclusive, so ten bytes come back and Content-Range reports the full size,
  // 3000.
  const std::string part = m.ask("GET", route, "Range: bytes=100-109\r\nOrigin: norvale://localhost\r\n");
  EXPECT_EQ(status_line(part), "HTTP/1.1 206 Partial Content");
  EXPECT_NE(part.find("Content-Range: bytes 100-109/3000"), std::string::npos);
  EXPECT_EQ(body_of(part), m.content.substr(100, 10));

  // HEAD gets the same status line but no body.
  const std::string head = m.ask("HEAD", route);
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(head), "");
}

TEST(MediaServer, RefusesWhatTheFileRouteWouldNotServeAndEverythingButVideos) {
  MediaServer m;
  const std::string folder = std::filesystem::canonical(m.dir.path()).string();
  const std::string other = folder + "/clips/other.mp4";
  const std::string photo = folder + "/clips/photo.jpg";
  m.dir.write("clips/other.mp4", "SECRET-OTHER");
  m.dir.write("clips/photo.jpg", "SECRET-PHOTO");
  m.grant(photo, "review-1");
  // Each case is one way to be refused: an ungranted file, a granted file that is no video, dot
  // segments, separators encoded twice, a relative path, a foreign or null Origin, a wrong method,
  // and routes that aren't files.
  struct Case {
    std::string method;
    std::string route;
    std::string extra;
    const char* status;
  } cases[] = {
      {"GET", "file/" + percent_encode(other), "", "HTTP/1.1 403 Forbidden"},
      {"GET", "file/" + percent_encode(photo), "", "HTTP/1.1 403 Forbidden"},
      {"GET", "file/" + percent_encode(folder + "/clips/../clips/beach day.mov"), "", "HTTP/1.1 400 Bad Request"},
      {"GET", "file/" + percent_encode(folder + "/clips/./beach day.mov"), "", "HTTP/1.1 400 Bad Request"},
      {"GET", "file/" + percent_encode(folder) + "%252Fclips%252Fbeach%2520day.mov", "", "HTTP/1.1 403 Forbidden"},
      {"GET", "file/clips%2Fbeach%20day.mov", "", "HTTP/1.1 400 Bad Request"},
      {"GET", "file/" + percent_encode(m.video), "Origin: https://evil.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"GET", "file/" + percent_encode(m.video), "Origin: null\r\n", "HTTP/1.1 403 Forbidden"},
      {"POST", "file/" + percent_encode(m.video), "", "HTTP/1.1 405 Method Not Allowed"},
      {"GET", "ipc/places_search", "", "HTTP/1.1 404 Not Found"},
      {"GET", "index.html", "", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    const std::string answer = m.ask(c.method, c.route, c.extra);
    EXPECT_EQ(status_line(answer), c.status) << c.method << " " << c.route << " " << c.extra;
    // Whatever the status, no byte of either secret file may appear in the answer.
    EXPECT_EQ(answer.find("SECRET-OTHER"), std::string::npos);
    EXPECT_EQ(answer.find("SECRET-PHOTO"), std::string::npos);
  }
}

// A grant is for the review that made it and for the file as it was then.
TEST(MediaServer, AnEndedReviewOrAnotherFileAtThePathIsRefused) {
  MediaServer m;
  const std::string route = "file/" + percent_encode(m.video);
  EXPECT_EQ(status_line(m.ask("GET", route)), "HTTP/1.1 200 OK");
  // Ending the review that made the grant withdraws it for the same path.
  m.grants.end_review("review-1");
  EXPECT_EQ(status_line(m.ask("GET", route)), "HTTP/1.1 403 Forbidden") << "the review was closed";

  // The same length as the original, so a size check alone could not tell the two files apart.
  const std::string replacement(3000, 'N');
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* status;
  } cases[] = {
      {"another file renamed over it",
       [&] {
         m.dir.write("clips/new.mov", replacement);
         std::filesystem::rename(m.dir.path() / "clips/new.mov", m.video);
       },
       "HTTP/1.1 403 Forbidden"},
      {"written to in place, one byte longer", [&] { std::ofstream(m.video, std::ios::app) << "!"; },
       "HTTP/1.1 403 Forbidden"},
      {"removed", [&] { std::filesystem::remove(m.video); }, "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first restores the original content, since the previous case changed or removed
    // the file, and then grants it again under "review-2".
    m.dir.write("clips/beach day.mov", m.content);
    m.grant(m.video, "review-2");
    ASSERT_EQ(status_line(m.ask("GET", route)), "HTTP/1.1 200 OK");
    c.change();
    // Asks for the first hundred bytes, which the check below compares against the replacement's
    // first hundred.
    const std::string answer = m.ask("GET", route, "Range: bytes=0-99\r\n");
    EXPECT_EQ(status_line(answer), c.status);
    EXPECT_EQ(answer.find(replacement.substr(0, 100)), std::string::npos) << "nothing of the new file is sent";
  }
}

}  // namespace
