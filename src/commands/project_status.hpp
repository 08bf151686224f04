// A workspace project opened for the page, with the analysis sidecar's
// health: the answer of restore_workspace and open_default_workspace.
// A missing or failing sidecar is reported inside the record and never
// fails the opening.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "common/json.hpp"

namespace commands {

struct SidecarStatus {
  bool ok = false;
  std::string sidecar_version;       // "" unless ok; "unknown" when the reply names none
  std::optional<std::string> error;  // none when ok

  // {"ok", "sidecarVersion", "error"}, in this order.
  common::json::Value to_json() const;
  // The status a health reply (or the request's failure text) stands for.
  static SidecarStatus from_reply(const common::Result<common::json::Value>& reply);
};

struct ProjectStatus {
  std::string path;
  int64_t schema_version = 0;
  SidecarStatus sidecar;

  // {"path", "schemaVersion", "sidecar"}, in this order.
  common::json::Value to_json() const;
};

inline constexpr const char* kHealthCheckFailed = "analysis sidecar health check failed";

// Opens the project in `folder` (creating or migrating it: callers pass only
// a workspace folder of the data folder) and asks the sidecar for its health
// with a request id of its own.
[[nodiscard]] common::Result<ProjectStatus> open_project_blocking(const std::filesystem::path& folder);

}  // namespace commands
