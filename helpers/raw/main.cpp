// The RAW renderer: one request per process. It reads one JSON object from
// standard input, answers one JSON object on standard output (keys sorted,
// no line end) and exits 0, or answers {"error": text} and exits 1.
//
//   {"id", "mode": "capabilities"}                       -> {"formats", "id"}
//   {"id", "mode": "render", "source", "look", "format",
//    "quality", "maxEdge"}                               -> {"format", "height", "id",
//                                                            "imageBase64", "recipeVersion", "width"}
//   {"id", "mode": "diagnostics"}                        -> the look arithmetic's self-check
//
// Standard output carries the reply alone; standard error carries only the
// line about folder access below.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "develop.hpp"
#include "encode.hpp"
#include "look.hpp"

namespace {

using Json = nlohmann::json;  // std::map underneath: keys come out sorted

constexpr size_t kRequestLimit = 1048576;
constexpr size_t kBookmarksLimit = 33554432;
constexpr int kPreviewEdge = 1600;

struct Failure {
  std::string text;
};

// Folder access handed down by the application. There is no sandbox here,
// so nothing has to be resolved, but the list is still read and checked so
// that a malformed hand-over fails the same way everywhere.
class ChildAccess {
 public:
  bool restore() {
    std::lock_guard lock(mutex_);
    std::string data;
    const char* file = std::getenv("NORVALE_SANDBOX_BOOKMARKS_FILE");
    const char* inline_list = std::getenv("NORVALE_SANDBOX_BOOKMARKS");
    if (file && *file) {
      std::FILE* f = std::fopen(file, "rb");
      if (!f) return false;
      char buf[65536];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && data.size() <= kBookmarksLimit) data.append(buf, n);
      const bool failed = std::ferror(f);
      std::fclose(f);
      if (failed) return false;
    } else if (inline_list) {
      data = inline_list;
    } else {
      return true;
    }
    if (data.size() > kBookmarksLimit) return false;
    const auto list = common::json::parse(data);
    if (!list || !list->is_array()) return false;
    for (const auto& entry : *list) {
      std::string decoded;
      if (!entry.is_string() || !common::base64_decode(entry.get<std::string>(), decoded)) return false;
      folders_.push_back(std::move(decoded));
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> folders_;
};

ChildAccess& child_access() {
  static ChildAccess access;
  return access;
}

std::string read_stdin() {
  std::string in;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Failure{std::strerror(errno)};
    }
    in.append(buf, static_cast<size_t>(n));
    if (in.size() >= kRequestLimit) throw Failure{"Request too large"};
  }
  return in;
}

std::string required_text(const Json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end()) throw Failure{std::string("missing field `") + key + "`"};
  if (!it->is_string()) throw Failure{std::string("invalid type for field `") + key + "`, expected a string"};
  return it->get<std::string>();
}

Json capabilities(const std::string& id) {
  Json formats = Json::array({"jpg"});
  if (raw_helper::can_write_heic()) formats.push_back("heic");
  return Json{{"formats", formats}, {"id", id}};
}

Json diagnostics(const std::string& id) {
  const raw_helper::look::SelfCheck c = raw_helper::look::self_check();
  return Json{{"blackEV", c.black_ev},
              {"brightEV", c.bright_ev},
              {"blueCastWarmth", c.blue_cast_warmth},
              {"darkEV", c.dark_ev},
              {"id", id},
              {"toneGray", c.tone_gray},
              {"toneMonotonic", c.tone_monotonic},
              {"toneWhite", c.tone_white},
              {"uniformEV", c.uniform_ev}};
}

Json render(const Json& request, const std::string& id) {
  const Failure invalid{"Invalid render request"};
  auto text = [&](const char* key) {
    auto it = request.find(key);
    if (it == request.end() || !it->is_string()) throw invalid;
    return it->get<std::string>();
  };
  const std::string source = text("source"), look = text("look"), format_name = text("format");
  auto quality_it = request.find("quality");
  if (quality_it == request.end() || !quality_it->is_number_integer()) throw invalid;
  const int64_t quality = quality_it->get<int64_t>();
  if (quality < 1 || quality > 100) throw invalid;
  if (format_name != "jpg" && format_name != "heic") throw invalid;
  bool preview = false;
  if (auto it = request.find("maxEdge"); it != request.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<int64_t>() != kPreviewEdge) throw invalid;
    preview = true;
  }

  // Only a regular file is opened: a FIFO or a device would block the
  // decoders or feed them for ever.
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Failure{"Unsupported or unreadable RAW"};
  auto metadata = raw_helper::SourceMetadata::read(source);
  if (!metadata) throw Failure{metadata.error()};
  auto raw = raw_helper::RawSource::open(source);
  if (!raw) throw Failure{raw.error()};

  auto rendered = raw_helper::render(**raw, look, preview ? kPreviewEdge : 0);
  if (!rendered) throw Failure{rendered.error()};
  const raw_helper::Raster& image = *rendered;
  if (image.width <= 0 || image.height <= 0) throw Failure{"Invalid RAW dimensions"};
  if (image.rgb.size() != static_cast<size_t>(image.width) * image.height * 3) throw Failure{"RAW rasterization failed"};

  const auto format = format_name == "heic" ? raw_helper::Format::Heic : raw_helper::Format::Jpeg;
  auto file = raw_helper::encode(image.rgb, image.width, image.height, *metadata, format, static_cast<int>(quality));
  if (!file) throw Failure{file.error()};
  return Json{{"format", format_name},
              {"height", image.height},
              {"id", id},
              {"imageBase64", common::base64_encode(*file)},
              {"recipeVersion", raw_helper::look::kRecipeVersion},
              {"width", image.width}};
}

Json serve() {
  const std::string input = read_stdin();
  // Read by the bounded reader, then kept in the sorted form the replies use.
  auto parsed = common::json::parse(input);
  if (!parsed) throw Failure{parsed.error()};
  const Json request(*parsed);
  if (!request.is_object()) throw Failure{"invalid type: expected a request object"};
  const std::string id = required_text(request, "id");
  const std::string mode = required_text(request, "mode");
  if (mode == "capabilities") return capabilities(id);
  if (mode == "diagnostics") return diagnostics(id);
  if (mode == "render") return render(request, id);
  throw Failure{"Unknown command"};
}

void write_all(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    done += static_cast<size_t>(n);
  }
}

}  // namespace

// The same restoration for a host that loads this program as a library.
extern "C" __attribute__((visibility("default"))) int norvale_child_access() {
  return child_access().restore() ? 1 : 0;
}

int main() {
  if (!child_access().restore()) {
    std::fputs("Could not restore parent folder access.\n", stderr);
    return 1;
  }
  Json reply;
  int status = 0;
  try {
    reply = serve();
  } catch (const Failure& f) {
    reply = Json{{"error", f.text}};
    status = 1;
  } catch (const std::exception& e) {
    reply = Json{{"error", e.what()}};
    status = 1;
  }
  write_all(reply.dump(-1, ' ', false, Json::error_handler_t::replace));
  return status;
}
