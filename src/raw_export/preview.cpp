/*
 * Renders a look preview of an item's first RAW file as a JPEG data URL. The file is staged while
 * a process-wide mutex and hold(project) are held. The render then runs outside that block with a
 * cancel flag that is never set.
 */
#include "raw_export/preview.hpp"
#include "common/error.hpp"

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

common::Result<std::string> preview(const std::filesystem::path& project, const std::string& item_id,
                                    types::Look look) {
  auto raw = candidates::by_item(project);
  NORVALE_TRY(raw);
  auto entry = raw->find(item_id);
  // An unknown item or one without RAW files gets kNoRawPhoto.
  if (entry == raw->end() || entry->second.empty()) return std::unexpected(std::string(kNoRawPhoto));
  const std::string file_id = entry->second.front();

  // Starts as an empty error and is always assigned inside the block below.
  common::Result<Staged> staged = std::unexpected(std::string());
  {
    std::lock_guard one_at_a_time(preview_lock());
    auto held = hold(project);
    NORVALE_TRY(held);
    auto source = candidates::resolve(project, file_id);
    // A failed resolve is kept as the staged error and returned only after the locks are released.
    staged = source ? stage(project, *source, std::nullopt, std::nullopt)
                    : common::Result<Staged>(std::unexpect, source.error());
  }  // slot, workspace lock and preview lock released here, before the render
  NORVALE_TRY(staged);
  auto setup = services().renderer_setup();
  NORVALE_TRY(setup);
  // Never set, so a preview render cannot be cancelled.
  const Cancel never{false};
  auto bytes = render(*setup, staged->path(), look, types::Format::Jpg, kPreviewQuality, Size::Preview, never);
  NORVALE_TRY(bytes);
  return "data:image/jpeg;base64," + common::base64_encode(*bytes);
}

}  // namespace raw_export::renderer
