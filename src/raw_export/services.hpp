// What RAW export takes from outside its own folder, in one place: the
// renderer program that runs, the active review of a project and its current
// plan. The application fills nothing here (the standard answers are the
// defaults: the installed renderer and the review's derived plan); tests put
// a scripted renderer or plan in place.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "common/error.hpp"
#include "common/sqlite.hpp"
#include "grouping/records.hpp"
#include "raw_export/renderer.hpp"
#include "raw_export/types.hpp"
#include "store/connection.hpp"
#include "store/job_slot.hpp"

namespace raw_export {

// The review that is active in a project.
struct ActiveReview {
  std::string id;
  std::string rootId;
  std::string sourcePath;
};

inline constexpr const char* kNoSource = "Choose a source first.";

struct Services {
  // The renderer program and its folder; Setup::standard by default.
  std::function<common::Result<renderer::Setup>()> renderer_setup;
  // The current review plan of the active review of a project.
  std::function<common::Result<grouping::GroupPlan>(const std::filesystem::path& project)> review_plan;
};

// The services in force. Change them at start-up (or in a test's set-up) only.
Services& services();
Services default_services();

// The active review; kNoSource when there is none.
[[nodiscard]] common::Result<ActiveReview> active_review(common::sqlite::Connection& conn);

// A connection to the project and its active review.
struct Review {
  common::sqlite::Connection conn;
  ActiveReview review;
};
[[nodiscard]] common::Result<Review> open_review(const std::filesystem::path& project);

// What every change of a project holds, taken in this order: the workspace
// lock, the job slot, a connection. Released in the reverse order.
struct Workspace {
  store::ExecutionLock lock;
  store::job_slot::JobGuard slot;
  common::sqlite::Connection conn;
};
[[nodiscard]] common::Result<Workspace> hold(const std::filesystem::path& project);

// The renderer's capabilities; a renderer that cannot be set up is reported
// inside the record, like one that cannot be asked.
types::Capabilities capabilities();

}  // namespace raw_export
