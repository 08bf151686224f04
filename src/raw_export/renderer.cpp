#include "raw_export/renderer.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <thread>
#include <unistd.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/filesystem.hpp"
#include "platform/fs.hpp"
#include "platform/private_copy.hpp"
#include "platform/private_folder.hpp"

NORVALE_EMBEDDED_HELPER(raw)

namespace raw_export::renderer {

namespace fs = std::filesystem;
namespace efs = platform::filesystem;

namespace {


// What a reader thread hands back.
struct Collected {
  std::string bytes;
  std::optional<std::string> error;
  bool thread_failed = true;  // cleared when the thread ran to its end
};

// Reads a descriptor to its end, keeping at most `keep` bytes; what comes
// after is read and dropped, so the program never blocks on a full pipe.
void collect(int fd, size_t keep, bool report_errors, Collected& out) noexcept {
  try {
    std::string buffer(size_t{1} << 16, '\0');
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        if (report_errors) out.error = common::last_os_error();
        break;
      }
      if (n == 0) break;
      const size_t room = keep - std::min(keep, out.bytes.size());
      out.bytes.append(buffer.data(), std::min(room, static_cast<size_t>(n)));
    }
    out.thread_failed = false;
  } catch (...) {
    out.thread_failed = true;
  }
}

// One running program and its two readers. The destructor is the single
// place that ends a run: kill when still running, reap, join.
class Run {
 public:
  explicit Run(common::process::Child child) : child_(std::move(child)) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;
  ~Run() {
    if (!reaped_) {
      child_.kill();
      child_.wait();
    }
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
  }

  common::process::Child& child() { return child_; }

  [[nodiscard]] common::Result<void> start_readers() {
    if (child_.stdout_fd() < 0) return std::unexpected("Helper stdout unavailable");
    if (child_.stderr_fd() < 0) return std::unexpected("Helper stderr unavailable");
    try {
      out_thread_ = std::thread(collect, child_.stdout_fd(), kReplyLimit + 1, true, std::ref(out_));
      err_thread_ = std::thread(collect, child_.stderr_fd(), kErrorLimit, false, std::ref(err_));
    } catch (const std::system_error& e) {
      return std::unexpected(std::string(e.what()));
    }
    return {};
  }

  void kill_and_reap() {
    child_.kill();
    status_ = child_.wait();
    reaped_ = true;
  }
  void exited(common::process::ExitStatus status) {
    status_ = status;
    reaped_ = true;
  }
  const common::process::ExitStatus& status() const { return status_; }

  // Joins the output reader and answers what it read.
  [[nodiscard]] common::Result<std::string> output() {
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();  // its bytes are not used
    if (out_.thread_failed) return std::unexpected("Helper reader failed");
    if (out_.error) return std::unexpected(*out_.error);
    return std::move(out_.bytes);
  }

 private:
  common::process::Child child_;
  std::thread out_thread_, err_thread_;
  Collected out_, err_;
  common::process::ExitStatus status_;
  bool reaped_ = false;
};

fs::path cache_folder(const fs::path& project) { return project / "cache" / "raw-export"; }

[[nodiscard]] common::Result<void> make_cache_folder(const fs::path& folder) {
  NORVALE_TRY(efs::no_symlinks(folder));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(common::os_error(ec.value()));
  return {};
}

// The staged name keeps the source's extension so that the decoder can tell
// the format by it; "raw" when there is none or it is not valid UTF-8.
std::string staged_name(const fs::path& source) {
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

Staged::Staged(Staged&& o) noexcept : path_(std::move(o.path_)), identity_(std::move(o.identity_)) {
  o.path_.clear();
  o.identity_.clear();
}

Staged& Staged::operator=(Staged&& o) noexcept {
  if (this != &o) {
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
  object["id"] = id;
  auto child = preparation::embedded_helper::start(
      *helper, {.in = common::process::Stream::Pipe,
                .out = common::process::Stream::Pipe,
                .err = common::process::Stream::Pipe,
                .env = {{std::string(kMemoryTunables.first), std::string(kMemoryTunables.second)}}});
  NORVALE_TRY(child);
  Run run(std::move(*child));
  NORVALE_TRY(run.start_readers());
  if (run.child().stdin_fd() < 0) return std::unexpected("Helper stdin unavailable");

  const std::string text = common::json::write(object);
  auto written = run.child().write_all(text);
  run.child().close_stdin();
  NORVALE_TRY(written);  // the guard kills, reaps and joins

  const auto started = std::chrono::steady_clock::now();
  bool killed = false;
  for (;;) {
    if (cancel.load() || std::chrono::steady_clock::now() - started > setup.time_limit) {
      killed = true;
      break;
    }
    if (auto status = run.child().try_wait()) {
      run.exited(*status);
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (killed) run.kill_and_reap();

  auto out = run.output();
  NORVALE_TRY(out);
  if (killed) return std::unexpected(cancel.load() ? "Export cancelled." : "RAW rendering timed out.");
  if (out->size() > kReplyLimit) return std::unexpected("RAW helper reply exceeded its limit.");
  auto reply = common::json::parse(*out);
  NORVALE_TRY(reply);
  if (reply->is_object()) {
    if (auto e = reply->find("error"); e != reply->end() && e->is_string()) return std::unexpected(e->get<std::string>());
  }
  if (!reply->is_object() || !reply->contains("id") || !(*reply)["id"].is_string() || (*reply)["id"] != id) {
    return std::unexpected("RAW helper request ID mismatch.");
  }
  if (!run.status().success()) return std::unexpected("RAW helper failed.");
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
  if (!S_ISREG(original->st.st_mode) || efs::identity_text(original->st) != *identity) {
    return std::unexpected("RAW source is not the verified regular file.");
  }
  auto copy = platform::create_new_file(target, 0666);
  NORVALE_TRY(copy);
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
  object["maxEdge"] = size == Size::Preview ? common::json::Value(1600) : common::json::Value(nullptr);
  auto reply = request(setup, std::move(object), cancel);
  NORVALE_TRY(reply);
  auto recipe = reply->find("recipeVersion");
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
      const auto f = entry.is_string() ? types::format_named(entry.get<std::string>()) : std::nullopt;
      if (!f) {
        formats.clear();
        break;
      }
      formats.push_back(*f);
    }
  }
  const bool jpg = std::ranges::find(formats, types::Format::Jpg) != formats.end();
  return {jpg, formats, {types::kLooks.begin(), types::kLooks.end()}, std::nullopt};
}

}  // namespace raw_export::renderer
