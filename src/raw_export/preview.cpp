#include "raw_export/preview.hpp"

#include <mutex>
#include <optional>

#include "common/text.hpp"
#include "raw_export/candidates.hpp"
#include "raw_export/services.hpp"

namespace raw_export::renderer {

namespace {

std::mutex& preview_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::expected<std::string, std::string> preview(const std::filesystem::path& project, const std::string& item_id,
                                                types::Look look) {
  auto raw = candidates::by_item(project);
  if (!raw) return std::unexpected(raw.error());
  auto entry = raw->find(item_id);
  if (entry == raw->end() || entry->second.empty()) return std::unexpected(std::string(kNoRawPhoto));
  const std::string file_id = entry->second.front();

  std::expected<Staged, std::string> staged = std::unexpected(std::string());
  {
    std::lock_guard one_at_a_time(preview_lock());
    auto held = hold(project);
    if (!held) return std::unexpected(held.error());
    auto source = candidates::resolve(project, file_id);
    staged = source ? stage(project, *source, std::nullopt, std::nullopt)
                    : std::expected<Staged, std::string>(std::unexpect, source.error());
  }  // slot, workspace lock and preview lock released here, before the render
  if (!staged) return std::unexpected(staged.error());
  auto setup = services().renderer_setup();
  if (!setup) return std::unexpected(setup.error());
  const Cancel never{false};
  auto bytes = render(*setup, staged->path(), look, types::Format::Jpg, kPreviewQuality, Size::Preview, never);
  if (!bytes) return std::unexpected(bytes.error());
  return "data:image/jpeg;base64," + common::base64_encode(*bytes);
}

}  // namespace raw_export::renderer
