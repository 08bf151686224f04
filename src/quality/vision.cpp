/*
 * Runs the photo quality analyser as a child process, sends it one JSON request line per batch and
 * checks the one reply line against that request before handing evidence on. `start` spawns either
 * the command set through the testing hook or the embedded analyser, then wraps the child's
 * standard output in a line channel. `analyze` writes the request and waits for the reply, then
 * checks its id, any error, the item count and each item's id in request order. `capabilities`
 * runs an empty-batch probe through a fresh stage and caches only an available answer under a
 * mutex. `os_version` keeps the display name in a function-local static.
 */
#include "quality/vision.hpp"
#include "common/error.hpp"

#include <mutex>

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "platform/os_release.hpp"
#include "platform/process.hpp"
#include "quality/launcher.hpp"

namespace quality::vision {

namespace {

using Clock = std::chrono::steady_clock;

// Command line set through `testing::set_program`; read only under this mutex, and copied out so
// the spawn runs without the lock held.
std::mutex g_program_mutex;
std::optional<std::vector<std::string>> g_program;

// Cached capabilities; set only after a probe succeeded, so an unavailable answer is never kept.
std::mutex g_capabilities_mutex;
std::optional<types::QualityCapabilities> g_capabilities;

}  // namespace

struct NativeStage::State {
  platform::process::Child child;
  // Stopped before the child's descriptors close.
  std::unique_ptr<platform::process::LineChannel> replies;

  // The kill comes first so a busy child stops writing, and the final wait reaps it so no zombie
  // is left, whatever path dropped the stage.
  ~State() {
    child.kill();
    replies.reset();
    child.wait();
  }
};

NativeStage::NativeStage(std::unique_ptr<State> state) : state_(std::move(state)) {}
NativeStage::NativeStage(NativeStage&&) noexcept = default;
NativeStage& NativeStage::operator=(NativeStage&&) noexcept = default;
NativeStage::~NativeStage() = default;

namespace {

// Builds e.g. {"id":"<uuid>","items":[{"id":"a","path":"/p/a.jpg"}],"workers":2}; the item order
// here is the order the reply must keep, and workers is always 2.
common::json::Value request_line(const std::string& id, const std::vector<RequestItem>& items) {
  common::json::Value request = common::json::Value::object();
  request["id"] = id;
  common::json::Value list = common::json::Value::array();
  for (const auto& item : items) list.push_back({{"id", item.id}, {"path", item.path}});
  request["items"] = std::move(list);
  request["workers"] = 2;
  return request;
}

}  // namespace

common::Result<NativeStage> NativeStage::start() {
  // With SIGPIPE ignored, writing to a child that has exited yields an error from `write_all`
  // instead of ending the whole process.
  platform::process::ignore_sigpipe();
  std::optional<std::vector<std::string>> override_argv;
  {
    std::lock_guard lock(g_program_mutex);
    override_argv = g_program;
  }
  // A missing override means the embedded analyser; an empty override vector is still passed to
  // `spawn_command` as given.
  auto child = override_argv ? launcher::spawn_command(*override_argv) : launcher::spawn_analyser();
  NORVALE_TRY(child);

  auto state = std::make_unique<State>();
  state->child = std::move(*child);
  // Returning here drops `state`, whose destructor kills and reaps the child already spawned.
  if (state->child.stdin_fd() < 0) return std::unexpected("Quality helper stdin unavailable");
  if (state->child.stdout_fd() < 0) return std::unexpected("Quality helper stdout unavailable");
  // The limit counts the reply's line feed; the reader's does not.
  auto replies = platform::process::LineChannel::start(state->child.stdout_fd(),
                                                       {.max_line = kMaxReplyBytes - 1, .check_utf8 = true});
  NORVALE_TRY(replies);
  state->replies = std::move(*replies);
  return NativeStage(std::move(state));
}

// Removes the top-level thumbnail and, for each object in a "faces" array, its crop and thumbnail;
// a non-array "faces" or non-object face is left as it is.
common::json::Value strip_images(common::json::Value evidence) {
  evidence.erase("thumbnailBase64");
  auto faces = evidence.find("faces");
  if (faces != evidence.end() && faces->is_array())
    for (auto& face : *faces)
      if (face.is_object()) {
        face.erase("cropBase64");
        face.erase("thumbnailBase64");
      }
  return evidence;
}

common::Result<std::vector<ItemEvidence>> NativeStage::analyze(const std::vector<RequestItem>& items,
                                                               const std::atomic<bool>& cancel) {
  // Checked before anything is written, so an oversized batch leaves the process usable for the
  // next request.
  if (items.size() > kMaxBatch) return std::unexpected("Quality batch too large");
  // A fresh id per request lets a late reply to an earlier, abandoned request be rejected by the
  // id check below.
  const std::string id = common::uuid::v4();
  NORVALE_TRY(state_->child.write_all(common::json::write(request_line(id, items)) + "\n"));

  using Outcome = platform::process::LineOutcome;
  // Waits at most 60 s from now, stopping early when `cancel` becomes true.
  const auto got = state_->replies->receive(Clock::now() + kRequestLimit, &cancel);
  switch (got.outcome) {
    case Outcome::Line:
      break;
    case Outcome::Cancelled:
      // The child may still be working on the request, so it is killed here; the stage cannot be
      // used again after either of these.
      state_->child.kill();
      return std::unexpected("Quality analysis cancelled");
    case Outcome::Timeout:
      state_->child.kill();
      return std::unexpected("Quality helper timed out");
    case Outcome::Eof:
      return std::unexpected("Quality helper exited");
    case Outcome::TooLong:
      return std::unexpected("Quality response exceeded limit");
    case Outcome::NotUtf8:
      return std::unexpected("Quality response is not UTF-8");
    // These outcomes carry their own message in `line`.
    case Outcome::Error:
    case Outcome::Stopped:
      return std::unexpected(got.line);
  }
  const std::string& line = got.line;
  auto reply = common::json::parse(line);
  NORVALE_TRY(reply);
  if (!reply->is_object()) return std::unexpected("Invalid quality reply");
  auto reply_id = reply->find("id");
  if (reply_id == reply->end() || !reply_id->is_string() || reply_id->get_ref<const std::string&>() != id)
    return std::unexpected("Quality helper request ID mismatch");
  // Only a string "error" fails the batch; an "error" of another type is ignored and the items are
  // still checked.
  if (auto error = reply->find("error"); error != reply->end() && error->is_string())
    return std::unexpected(error->get<std::string>());
  auto list = reply->find("items");
  if (list == reply->end() || !list->is_array()) return std::unexpected("Invalid quality reply");
  // Items are matched by position, not looked up by id: a request [a, b] answered [b, a] fails the
  // per-item id check below.
  if (list->size() != items.size()) return std::unexpected("Quality reply count mismatch");

  std::vector<ItemEvidence> out;
  out.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const common::json::Value& entry = (*list)[i];
    const common::json::Value* item_id = entry.is_object() && entry.contains("id") ? &entry["id"] : nullptr;
    if (!item_id || !item_id->is_string() || item_id->get_ref<const std::string&>() != items[i].id)
      return std::unexpected("Quality reply item ID mismatch");
    auto evidence = entry.find("evidence");
    if (evidence == entry.end() || !evidence->is_object()) return std::unexpected("Invalid quality evidence");
    out.push_back({items[i].id, strip_images(*evidence)});
  }
  return out;
}

types::QualityCapabilities capabilities() {
  {
    std::lock_guard lock(g_capabilities_mutex);
    if (g_capabilities) return *g_capabilities;
  }
  // An unavailable answer has every flag false and the failure text as its reason; it is not
  // cached, so the next call starts a new probe.
  auto unavailable = [](std::string reason) {
    return types::QualityCapabilities{false, false, false, std::move(reason), std::nullopt};
  };
  {
    // The stage lives only inside this block, so the probe's process is killed and reaped before
    // anything is cached.
    auto stage = NativeStage::start();
    if (!stage) return unavailable(stage.error());
    const std::atomic<bool> never{false};
    // An empty batch makes the analyser prove it starts and answers with the matching id and an
    // empty items array.
    auto probe = stage->analyze({}, never);
    if (!probe) return unavailable(probe.error());
  }
  // This analyser measures pixels only: it finds no faces and gives no
  // aesthetics scores on any version of the system.
  types::QualityCapabilities available{true, false, false, std::nullopt, std::nullopt};
  std::lock_guard lock(g_capabilities_mutex);
  // If another thread cached an answer meanwhile, that one is kept and returned.
  if (!g_capabilities) g_capabilities = available;
  return *g_capabilities;
}

namespace testing {

// Takes effect on the next `NativeStage::start`; running stages keep their process.
void set_program(std::optional<std::vector<std::string>> argv) {
  std::lock_guard lock(g_program_mutex);
  g_program = std::move(argv);
}

void reset_capabilities() {
  std::lock_guard lock(g_capabilities_mutex);
  g_capabilities.reset();
}

}  // namespace testing

}  // namespace quality::vision

namespace quality::evidence {

std::string detect_os_version() { return platform::os_pretty_name(); }

const std::string& os_version() {
  // A function-local static is initialised once even with concurrent callers, so the platform is
  // asked only once per run.
  static const std::string version = detect_os_version();
  return version;
}

}  // namespace quality::evidence
