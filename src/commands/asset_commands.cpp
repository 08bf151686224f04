// Pictures and videos of an asset for the page. Thumbnails travel inline as
// data URLs; larger files travel as paths that the media operation has
// granted to the window's file route first, never by the command itself.
#include <cstdint>

#include "commands/bodies.hpp"
#include "commands/projects.hpp"
#include "common/error.hpp"
#include "preparation/media_access.hpp"

namespace commands {

namespace {

// The project path is the only argument checked here; the asset id is the
// media operation's to judge ("Photo not found; scan again").
common::json::Value optional_text(const std::optional<std::string>& text) {
  return text ? common::json::Value(*text) : common::json::Value(nullptr);
}

}  // namespace

Answer asset_thumbnail(Call& call) {
  auto path = call.args.text("projectPath");
  auto asset = call.args.text("assetId");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  auto result = preparation::media::thumbnail_result(*project, asset, true);
  NORVALE_TRY(result);
  if (result->status != preparation::media::ThumbnailResult::Status::Ready) return common::json::Value(nullptr);
  return common::json::Value(result->url);
}

Answer asset_thumbnail_result(Call& call) {
  auto path = call.args.text("projectPath");
  auto asset = call.args.text("assetId");
  auto retry = call.args.maybe_boolean("retryErrors");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  auto result = preparation::media::thumbnail_result(*project, asset, retry.value_or(true));
  NORVALE_TRY(result);
  return result->to_json();
}

Answer asset_preview(Call& call) {
  auto path = call.args.text("projectPath");
  auto asset = call.args.text("assetId");
  auto edge = call.args.maybe_record<uint32_t>("edge");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  auto granted = preparation::media::preview(*project, asset, edge, preparation::media::window_scope());
  NORVALE_TRY(granted);
  return optional_text(*granted);
}

Answer asset_original(Call& call) {
  auto path = call.args.text("projectPath");
  auto asset = call.args.text("assetId");
  auto edge = call.args.maybe_record<uint32_t>("edge");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  auto granted = preparation::media::original(*project, asset, edge, preparation::media::window_scope());
  NORVALE_TRY(granted);
  return optional_text(*granted);
}

Answer asset_video_url(Call& call) {
  auto path = call.args.text("projectPath");
  auto asset = call.args.text("assetId");
  auto project = checked_project(call.app, path);
  NORVALE_TRY(project);
  auto granted = preparation::media::video_url(*project, asset, preparation::media::window_scope());
  NORVALE_TRY(granted);
  return common::json::Value(*granted);
}

}  // namespace commands
