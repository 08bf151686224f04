// Feeds the sidecar damaged media and malformed request lines, and counts
// what no input may cause: a crash (the process ends or closes its output
// without a reply), a hang (no reply in a long while) and a sanitizer report
// on its standard error. Deterministic for a seed: the same inputs in the
// same order. Inputs that caused a finding are kept for replay.
//
//   norvale-test-sidecar-fuzz --sidecar PROGRAM --media DIR --work DIR
//       [--seed N] [--count N] [--reply-seconds N]
//
// Media mutations: bit flips, interesting values over bytes and words,
// truncation, a range copied elsewhere, and length fields found by walking
// the file's own structure (JPEG segments, PNG chunks, ISO boxes, RIFF
// chunks, TIFF entries) set to huge or off-by-a-little values.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/json.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using Rng = std::mt19937_64;

// Settings from the command line. count is the number of inputs to try, where each mutated media
// file and each malformed line counts as one, so a request can use up to eight of them;
// reply_seconds bounds the wait for each single reply.
struct Options {
  std::string sidecar, media, work;
  uint64_t seed = 1;
  size_t count = 300;
  int reply_seconds = 180;
};

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Uniform over [0, n-1]. For n of 0 it returns 0 without drawing, so callers that index with it
// must ensure that their container is not empty.
size_t below(Rng& rng, size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

// A length field somewhere in the file: its offset, width and byte order.
struct Field {
  // Offset of the field's first byte. length_fields gives widths 2 and 4, and mutate's random
  // fields use 1, 2 or 4.
  size_t at;
  int width;
  bool big_endian;
};

// The caller must keep at + 4 within b. For example, bytes 00 00 01 00 give 256.
uint32_t be32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint8_t(b[at + 3]);
}
uint32_t le32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at + 3])) << 24 | uint32_t(uint8_t(b[at + 2])) << 16 | uint32_t(uint8_t(b[at + 1])) << 8 |
         uint8_t(b[at]);
}

// ISO boxes nest; the ones that hold other boxes are walked into.
void iso_boxes(const std::string& b, size_t from, size_t to, int depth, std::vector<Field>& out) {
  // Box types whose payload is itself a sequence of boxes, which the walk recurses into.
  static const char* containers[] = {"moov", "trak", "mdia", "minf", "stbl", "udta", "meta", "edts", "dinf", "iprp", "ipco"};
  // The 4096 cap on collected fields bounds the work on files with many tiny boxes.
  for (size_t at = from; at + 8 <= to && out.size() < 4096;) {
    // The field is recorded before the size is checked, so a box whose size is already broken can
    // still be chosen and mutated.
    uint64_t size = be32(b, at);
    out.push_back({at, 4, true});
    std::string type = b.substr(at + 4, 4);
    // Sizes under 8 (including 0 and 1, which ISO uses for special meanings) and boxes that run
    // past the range end the walk; because size is at least 8, the loop always moves forward.
    if (size < 8 || at + size > to) break;
    if (depth < 6)
      for (const char* c : containers)
        if (type == c) iso_boxes(b, at + 8 + (type == "meta" ? 4 : 0), at + size, depth + 1, out);
    at += size;
  }
}

// Picks the format from its leading bytes and returns the offsets of its length fields, or an
// empty list for an unknown format.
std::vector<Field> length_fields(const std::string& b) {
  std::vector<Field> out;
  auto u8 = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (b.size() > 4 && u8(0) == 0xFF && u8(1) == 0xD8) {
    // Walks the JPEG marker segments that follow the SOI marker; anything that is not a marker
    // byte ends the walk.
    for (size_t at = 2; at + 4 <= b.size() && out.size() < 4096;) {
      if (u8(at) != 0xFF) break;
      out.push_back({at + 2, 2, true});
      // Start-of-scan is followed by entropy-coded data rather than segments, so the walk ends
      // there.
      if (u8(at + 1) == 0xDA) break;
      // The length counts itself but not the marker, so FF E0 00 10 moves at forward by 2 + 16 =
      // 18.
      at += 2 + (size_t(u8(at + 2)) << 8 | u8(at + 3));
    }
  } else if (b.size() > 8 && b.compare(1, 3, "PNG") == 0) {
    // Chunks begin after the 8-byte signature.
    for (size_t at = 8; at + 12 <= b.size() && out.size() < 4096;) {
      out.push_back({at, 4, true});
      // A chunk is made of 4 bytes of length, 4 of type, the data and 4 of CRC, so a chunk of
      // length 13 advances by 25.
      at += 12 + size_t(be32(b, at));
    }
  } else if (b.size() > 12 && b.compare(0, 4, "RIFF") == 0) {
    // The size of the whole file, little-endian, right after "RIFF".
    out.push_back({4, 4, false});
    for (size_t at = 12; at + 8 <= b.size() && out.size() < 4096;) {
      out.push_back({at + 4, 4, false});
      std::string id = b.substr(at, 4);
      // Chunk data is padded to an even length, so a size of 5 advances by 8 + 5 + 1 = 14.
      size_t size = le32(b, at + 4);
      // LIST chunks hold chunks of their own after a four-letter type.
      at += id == "LIST" ? 12 : 8 + size + (size & 1);
    }
  } else if (b.size() > 8 && (b.compare(0, 2, "II") == 0 || b.compare(0, 2, "MM") == 0)) {
    bool big = b[0] == 'M';
    auto u32 = [&](size_t at) { return big ? be32(b, at) : le32(b, at); };
    auto u16 = [&](size_t at) { return big ? uint32_t(u8(at)) << 8 | u8(at + 1) : uint32_t(u8(at + 1)) << 8 | u8(at); };
    // The offset of the first directory follows the byte-order mark and the magic number.
    size_t ifd = u32(4);
    // At most 16 directories are read, so a chain of next-offsets that loops back on itself still
    // ends.
    for (int n = 0; n < 16 && ifd + 2 <= b.size(); ++n) {
      size_t entries = u16(ifd);
      out.push_back({ifd, 2, big});
      // Each 12-byte entry holds tag, type, count and value; only the count and value are
      // recorded, as long as the whole entry lies in the file.
      for (size_t e = 0; e < entries && ifd + 2 + e * 12 + 12 <= b.size(); ++e) {
        out.push_back({ifd + 2 + e * 12 + 4, 4, big});  // count
        out.push_back({ifd + 2 + e * 12 + 8, 4, big});  // value or offset
      }
      size_t next_at = ifd + 2 + entries * 12;
      if (next_at + 4 > b.size()) break;
      // The next-directory offset follows the last entry; an offset of zero ends the chain.
      ifd = u32(next_at);
      if (ifd == 0) break;
    }
  } else if (b.size() > 12 && b.compare(4, 4, "ftyp") == 0) {
    iso_boxes(b, 0, b.size(), 0, out);
  }
  return out;
}

// Writes the low width bytes of v in the field's byte order, for example 0x1234 into a 2-byte
// big-endian field gives 12 34. Callers keep at + width within b.
void put(std::string& b, const Field& f, uint64_t v) {
  for (int i = 0; i < f.width; ++i) {
    int shift = 8 * (f.big_endian ? f.width - 1 - i : i);
    b[f.at + i] = static_cast<char>((v >> shift) & 0xff);
  }
}

// Works on a copy and applies 1 to 3 rounds. Cases 4 and 5 share one action, so length-field edits
// are picked twice as often as each other kind.
std::string mutate(std::string b, Rng& rng) {
  static const uint64_t interesting[] = {0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff, 0x7fffffff, 0x80000000, 0xffffffff};
  int rounds = 1 + static_cast<int>(below(rng, 3));
  // A truncation can empty the buffer, which ends the remaining rounds.
  for (int r = 0; r < rounds && !b.empty(); ++r) {
    switch (below(rng, 6)) {
      case 0: {  // bit flips
        int flips = 1 + static_cast<int>(below(rng, 8));
        for (int i = 0; i < flips; ++i) b[below(rng, b.size())] ^= static_cast<char>(1 << below(rng, 8));
        break;
      }
      case 1: {  // interesting values
        // The width is 1, 2 or 4 bytes; the offset is drawn from the size - width + 1 positions
        // where the field fits.
        int width = 1 << below(rng, 3);
        if (b.size() < static_cast<size_t>(width)) break;
        Field f{below(rng, b.size() - width + 1), width, below(rng, 2) == 0};
        // put keeps only the low bytes, so 0xffffffff in a 1-byte field writes 0xff.
        put(b, f, interesting[below(rng, std::size(interesting))]);
        break;
      }
      case 2:  // truncation
        b.resize(below(rng, b.size()));
        break;
      case 3: {  // a range copied elsewhere
        size_t from = below(rng, b.size());
        // Copies at most 4096 bytes and never reads past the end; the insertion point may be the
        // end itself.
        size_t len = std::min<size_t>(b.size() - from, 1 + below(rng, 4096));
        std::string piece = b.substr(from, len);
        b.insert(below(rng, b.size() + 1), piece);
        break;
      }
      case 4:
      case 5: {  // a length field from the structure
        // The fields are recomputed on each round, because earlier rounds may have moved or
        // destroyed them.
        auto fields = length_fields(b);
        if (fields.empty()) {
          // An unknown format falls back to replacing one random byte.
          b[below(rng, b.size())] = static_cast<char>(below(rng, 256));
          break;
        }
        const Field& f = fields[below(rng, fields.size())];
        // The guard avoids a shift by 64 for an 8-byte width; a 2-byte field gets 0xffff.
        uint64_t max = f.width >= 8 ? ~0ull : (1ull << (8 * f.width)) - 1;
        uint64_t v;
        switch (below(rng, 4)) {
          case 0: v = max; break;
          case 1: v = max >> 1; break;
          // Twice the file size points past the end, and the mask may cut it down, for example
          // 70000 * 2 in 2 bytes becomes 0x2220.
          case 2: v = b.size() * 2; break;
          default: v = below(rng, 64); break;
        }
        put(b, f, v & max);
        break;
      }
    }
  }
  return b;
}

// Wraps method and params in the protocol envelope, version 1, with the given id.
std::string request_line(const std::string& id, const std::string& method, const common::json::Value& params) {
  return common::json::write(
      common::json::Value{{"protocol_version", 1}, {"request_id", id}, {"method", method}, {"params", params}});
}

// Lines no client writes: broken JSON, wrong types, too many items, paths
// that are not files, bytes that are not UTF-8.
std::string malformed_line(Rng& rng, const std::string& id, const std::string& media_file) {
  // The thumbnail path lies in a directory that does not exist, so thumbnail writes for these
  // items cannot succeed.
  common::json::Value item = {{"id", "x"}, {"path", media_file}, {"thumbnail_path", "/nonexistent/x.pending.jpg"}};
  std::vector<std::string> lines = {
      request_line(id, "extract_metadata_batch", {{"items", common::json::Value::array()}}),
      request_line(id, "extract_metadata_batch", {{"items", common::json::Value(9, item)}}),
      request_line(id, "extract_metadata_batch", {{"items", {{{"id", 5}, {"path", media_file}}}}}),
      request_line(id, "extract_metadata_batch", {{"items", {item, 1, nullptr}}}),
      request_line(id, "extract_metadata_batch", {{"items", {{{"id", "r"}, {"path", "relative.jpg"}}}}}),
      request_line(id, "extract_metadata_batch",
                   {{"items", {{{"id", "d"}, {"path", "/"}}, {{"id", "z"}, {"path", "/dev/zero.jpg"}}}}}),
      request_line(
          id, "generate_thumbnails",
          {{"items", {{{"id", "s"}, {"path", media_file}, {"thumbnail_path", media_file + ".pending.jpg/x"}}}}}),
      request_line(id, "large_preview", {{"path", media_file}, {"edge", -1}}),
      request_line(id, "large_preview", {{"path", media_file}, {"edge", "4096"}}),
      request_line(id, "large_preview", {{"path", media_file}, {"edge", 1e300}}),
      request_line(id, "large_preview", {{"path", 7}}),
      request_line(id, "large_preview", common::json::Value::array()),
      request_line(id, "no_such_method", nullptr),
      request_line(id, "health", {{"a", std::string(100000, 'x')}}),
      std::string(R"({"protocol_version":1.0,"request_id":")") + id + R"(","method":"health"})",
      std::string(R"({"protocol_version":"1","request_id":")") + id + R"(","method":"health"})",
      std::string(R"({"protocol_version":1,"request_id":")") + id +
          "\",\"method\":\"health\",\"params\":{\"k\":\"\xff\xfe\"}}",
      std::string(R"({"protocol_version":1,"request_id":)") + "123" + R"(,"method":"health"})",
      std::string(below(rng, 2000) + 1, '['),
      "[]",
      "null",
      "\x01\x02\x03",
  };
  // Every shape of line is equally likely. The blank-line guard below means the result is never
  // all whitespace.
  std::string line = lines[below(rng, lines.size())];
  // Half the time, damage the text too; line feeds would split it.
  if (below(rng, 2) == 0 && !line.empty()) {
    line = mutate(line, rng);
    std::replace(line.begin(), line.end(), '\n', ' ');
  }
  // A blank line is skipped without a reply.
  if (line.find_first_not_of(" \t\r") == std::string::npos) line = "x";
  return line;
}

// Owns one running sidecar: a line reader on its output and a thread that collects its standard
// error. The lifecycle is start, then any number of exchange calls; after a crash or a hang, stop
// and start again.
class Sidecar {
 public:
  explicit Sidecar(const Options& o) : options_(o) {}
  ~Sidecar() { stop(); }

  bool start() {
    platform::process::Options o;
    o.argv = {options_.sidecar};
    // Leaks of the media libraries' one-time state are not findings here.
    o.set_env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0"}, {"UBSAN_OPTIONS", "print_stacktrace=1"}};
    auto child = platform::process::Child::spawn(o);
    if (!child) {
      fmt::print(stderr, "fuzz: cannot start the sidecar: {}\n", child.error());
      return false;
    }
    child_ = std::move(*child);
    // A fresh reader for each child, so no partial line from a dead process is carried over.
    reader_.emplace(child_.stdout_fd());
    int err_fd = child_.stderr_fd();
    // Draining standard error continuously keeps the child from blocking on a full pipe. Anything
    // beyond 64 MiB in the buffer is read and dropped.
    err_thread_ = std::thread([this, err_fd] {
      char buf[65536];
      for (;;) {
        ssize_t n = ::read(err_fd, buf, sizeof buf);
        // The thread ends at end of pipe or on error, that is, once the child has gone.
        if (n <= 0) return;
        std::lock_guard lock(err_m_);
        if (err_.size() < 64 * 1024 * 1024) err_.append(buf, static_cast<size_t>(n));
      }
    });
    return true;
  }

  void stop() {
    if (child_.pid() > 0) {
      // The kill and wait come before the join, because the thread returns only when the pipe
      // closes.
      child_.kill();
      child_.wait();
    }
    if (err_thread_.joinable()) err_thread_.join();
    // After a stop the child is a default one, so a second stop (as from the destructor) skips the
    // kill.
    child_ = platform::process::Child();
    reader_.reset();
  }

  enum class Result { Reply, Crash, Hang };
  Result exchange(const std::string& line) {
    // A write that fails means the child has already gone, and it counts as a crash.
    if (!child_.write_all(line + "\n")) return Result::Crash;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.reply_seconds);
    // Exactly one line is read, and any line at all counts as a reply; its content is not checked.
    auto read = reader_->read_line(deadline);
    switch (read.outcome) {
      case platform::process::LineReader::Outcome::Line:
        return Result::Reply;
      case platform::process::LineReader::Outcome::Timeout:
        return Result::Hang;
      // Every other outcome, such as end of output, counts as a crash.
      default: return Result::Crash;
    }
  }

  // Standard error written since the last call.
  std::string take_err() {
    std::lock_guard lock(err_m_);
    // Emptying the buffer ties each batch of standard error to the request that produced it.
    return std::exchange(err_, std::string());
  }

 private:
  const Options& options_;
  platform::process::Child child_;
  std::optional<platform::process::LineReader> reader_;
  std::thread err_thread_;
  std::mutex err_m_;
  std::string err_;
};

// Counts each occurrence of each marker, so a report that contains two of the markers counts
// twice.
size_t sanitizer_reports(const std::string& err) {
  size_t n = 0;
  for (const char* marker : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"})
    for (size_t at = err.find(marker); at != std::string::npos; at = err.find(marker, at + 1)) ++n;
  return n;
}

int run(const Options& o) {
  std::vector<fs::path> corpus;
  for (const auto& e : fs::directory_iterator(o.media)) {
    // Empty files and files over 2 MB are skipped, as are text files.
    if (!e.is_regular_file() || e.file_size() == 0 || e.file_size() > 2'000'000) continue;
    std::string ext = e.path().extension().string();
    if (ext == ".txt") continue;
    corpus.push_back(e.path());
  }
  // Directory order is unspecified, so the sort keeps the runs for one seed identical.
  std::sort(corpus.begin(), corpus.end());
  if (corpus.empty()) {
    fmt::print(stderr, "fuzz: no media in {}\n", o.media);
    // Exit status 2 means a setup failure, as distinct from status 1, which means findings.
    return 2;
  }
  std::vector<std::string> originals;
  for (const auto& p : corpus) originals.push_back(read_file(p));
  fs::path work = o.work;
  fs::create_directories(work / "in");
  fs::create_directories(work / "findings");
  fs::create_directories(work / "out");

  Rng rng(o.seed);
  Sidecar sidecar(o);
  if (!sidecar.start()) return 2;
  size_t tried = 0, crashes = 0, hangs = 0, reports = 0, request_no = 0;
  while (tried < o.count) {
    std::string id = fmt::format("r{}", request_no++);
    std::string line;
    std::vector<fs::path> inputs;
    // One request in eight is a malformed line and counts as a single input.
    if (below(rng, 8) == 0) {
      line = malformed_line(rng, id, corpus[below(rng, corpus.size())].string());
      fs::path p = work / "in" / fmt::format("{}.line", id);
      write_file(p, line);
      inputs.push_back(p);
      tried += 1;
    } else {
      // The batch is clipped to the inputs left, so tried ends exactly at count; for example, with
      // 297 of 300 tried, n is at most 3.
      size_t n = std::min<size_t>(1 + below(rng, 8), o.count - tried);
      int method = static_cast<int>(below(rng, 5));  // 0-1 metadata, 2-3 thumbnails, 4 preview
      // The preview method takes a single path, so the batch is cut to one.
      if (method == 4) n = 1;
      common::json::Value items = common::json::Value::array();
      for (size_t i = 0; i < n; ++i) {
        size_t k = below(rng, corpus.size());
        // The mutated copy keeps the original's extension.
        fs::path p = work / "in" / fmt::format("{}-{}{}", id, i, corpus[k].extension().string());
        write_file(p, mutate(originals[k], rng));
        inputs.push_back(p);
        items.push_back({{"id", std::to_string(i)},
                         {"path", p.string()},
                         {"thumbnail_path", (work / "out" / fmt::format("{}-{}.pending.jpg", id, i)).string()}});
      }
      tried += n;
      if (method <= 1) line = request_line(id, "extract_metadata_batch", {{"items", items}});
      else if (method <= 3) line = request_line(id, "generate_thumbnails", {{"items", items}});
      else line = request_line(id, "large_preview", {{"path", items[0]["path"]}, {"edge", 1024}, {"originalSize", below(rng, 4) == 0}});
    }
    auto result = sidecar.exchange(line);
    if (result != Sidecar::Result::Reply) {
      // Let a dying process finish its report before reading it.
      sidecar.stop();
    }
    std::string err = sidecar.take_err();
    size_t found = sanitizer_reports(err);
    // A reply that came with a sanitizer report is a finding as well.
    bool finding = result != Sidecar::Result::Reply || found > 0;
    if (result == Sidecar::Result::Crash) ++crashes;
    if (result == Sidecar::Result::Hang) ++hangs;
    reports += found;
    if (finding) {
      fs::path keep = work / "findings" / id;
      fs::create_directories(keep);
      write_file(keep / "request.line", line);
      write_file(keep / "stderr.txt", err);
      // The inputs are copied before the loop below deletes them.
      for (const auto& p : inputs) fs::copy_file(p, keep / p.filename(), fs::copy_options::overwrite_existing);
      fmt::print("fuzz: {} on request {} (inputs kept in {})\n",
                 result == Sidecar::Result::Crash  ? "crash"
                 : result == Sidecar::Result::Hang ? "hang"
                                                   : "sanitizer report",
                 id, keep.string());
    }
    // Inputs and outputs are removed after every request, so the work directory does not grow over
    // a long run.
    for (const auto& p : inputs) fs::remove(p);
    for (const auto& e : fs::directory_iterator(work / "out")) fs::remove(e.path());
    // The restart follows the stop above. If it fails, the run aborts with status 2.
    if (result != Sidecar::Result::Reply && !sidecar.start()) return 2;
    // Progress is reported every 200 requests, counted by request number rather than by inputs.
    if (request_no % 200 == 0) {
      fmt::print("fuzz: {} inputs tried so far\n", tried);
      std::fflush(stdout);
    }
  }
  sidecar.stop();
  // Reports written as the last child exits arrive after the last take_err and are counted here.
  size_t late = sanitizer_reports(sidecar.take_err());
  reports += late;
  fmt::print("inputs tried: {}\ncrashes: {}\nhangs: {}\nsanitizer reports: {}\n", tried, crashes, hangs, reports);
  // Status 0 only when nothing was found, else 1.
  return crashes + hangs + reports == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::process::ignore_sigpipe();
  Options o;
  // Options come as key and value pairs; a final key without a value is not read.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--sidecar") o.sidecar = v;
    else if (k == "--media") o.media = v;
    else if (k == "--work") o.work = v;
    else if (k == "--seed") o.seed = std::stoull(v);
    else if (k == "--count") o.count = std::stoull(v);
    else if (k == "--reply-seconds") o.reply_seconds = std::stoi(v);
    else {
      fmt::print(stderr, "fuzz: unknown option {}\n", k);
      return 2;
    }
  }
  if (o.sidecar.empty() || o.media.empty() || o.work.empty()) {
    fmt::print(stderr, "usage: {} --sidecar PROGRAM --media DIR --work DIR [--seed N] [--count N] [--reply-seconds N]\n",
               argv[0]);
    return 2;
  }
  return run(o);
}
