// A local HTTPS server for the update tests (https_server.py beside this
// file): a certificate for 127.0.0.1 made by openssl at test time, the files
// of root() served on a free port, and the server gone with this object.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace test_support {

class HttpsServer {
 public:
  // The certificate, its key and the served folder "site" go into `dir`.
  explicit HttpsServer(const std::filesystem::path& dir) : dir_(dir), root_(dir / "site") {
    std::filesystem::create_directories(root_);
    platform::process::Options make_cert;
    make_cert.argv = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                      "-nodes", "-keyout", key().string(), "-out", cert().string(), "-days", "2", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-batch"};
    make_cert.search_path = true;
    auto made = platform::process::run(make_cert, {});
    EXPECT_TRUE(made && made->status.success()) << "openssl: " << (made ? made->err : made.error());

    platform::process::Options o;
    o.argv = {"python3", std::string(NORVALE_SOURCE_DIR) + "/tests/support/https_server.py", cert().string(),
              key().string(), root_.string()};
    o.search_path = true;
    o.err = platform::process::Stream::Inherit;
    auto child = platform::process::Child::spawn(o);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return;
    child_ = std::move(*child);
    platform::process::LineReader lines(child_.stdout_fd());
    auto port = lines.read_line(std::chrono::steady_clock::now() + std::chrono::minutes(2));
    EXPECT_EQ(port.outcome, platform::process::LineReader::Outcome::Line);
    origin_ = "https://127.0.0.1:" + port.line;
  }
  ~HttpsServer() {
    // The server ends when its standard input closes.
    child_.close_stdin();
    child_.wait();
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // The certificate a client must trust to reach this server.
  std::filesystem::path cert() const { return dir_ / "cert.pem"; }
  // "https://127.0.0.1:PORT"
  const std::string& origin() const { return origin_; }
  // The folder whose files the server answers.
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path key() const { return dir_ / "key.pem"; }

  std::filesystem::path dir_;
  std::filesystem::path root_;
  std::string origin_;
  platform::process::Child child_;
};

}  // namespace test_support
