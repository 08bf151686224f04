/*
 * Builds the record the page gets when a workspace project is opened. The project database is
 * opened first, and only a failure there fails the call. A single health request then goes to the
 * analysis sidecar, and its reply or its error text is folded into SidecarStatus by from_reply.
 * The project path is converted to UTF-8, and bytes that cannot be converted do not stop the
 * answer.
 */
#include "commands/project_status.hpp"
#include "common/error.hpp"
#include "common/sidecar_protocol.hpp"

#include "common/text.hpp"
#include "common/uuid.hpp"
#include "preparation/sidecar.hpp"
#include "store/db.hpp"

namespace commands {

common::json::Value SidecarStatus::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["ok"] = ok;
  v["sidecarVersion"] = sidecar_version;
  v["error"] = error ? common::json::Value(*error) : common::json::Value(nullptr);
  return v;
}

SidecarStatus SidecarStatus::from_reply(const common::Result<common::json::Value>& reply) {
  // If the request itself failed, its error text becomes the status error, and the version stays
  // empty.
  if (!reply) return {false, "", reply.error()};
  if (reply->is_object()) {
    auto status = reply->find("status");
    if (status != reply->end() && *status == "ok") {
      auto version = reply->find("sidecar_version");
      bool named = version != reply->end() && version->is_string();
      // A reply whose status is "ok" but whose sidecar_version is missing or not a string still
      // counts as healthy, with the version "unknown".
      return {true, named ? version->get<std::string>() : "unknown", std::nullopt};
    }
  }
  // Any other reply, including an object whose status is not "ok" or a reply that is not an
  // object, gets the fixed failure text instead of the reply's content.
  return {false, "", kHealthCheckFailed};
}

common::json::Value ProjectStatus::to_json() const {
  common::json::Value v = common::json::Value::object();
  v["path"] = path;
  v["schemaVersion"] = schema_version;
  v["sidecar"] = sidecar.to_json();
  return v;
}

common::Result<ProjectStatus> open_project_blocking(const std::filesystem::path& folder) {
  auto project = store::db::open_project(folder);
  if (!project) return std::unexpected(project.error().text());
  auto reply = preparation::sidecar::request_inner(common::sidecar_protocol::kHealth, common::json::Value::object(),
                                                   common::uuid::v4(), nullptr);
  // The request's error is reduced to its text, so from_reply only ever sees a JSON reply or a
  // plain string.
  common::Result<common::json::Value> health =
      reply ? common::Result<common::json::Value>(*reply) : std::unexpected(reply.error().text());
  return ProjectStatus{common::utf8_lossy(project->path.native()), project->schema_version,
                       SidecarStatus::from_reply(health)};
}

}  // namespace commands
