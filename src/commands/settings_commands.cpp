// The project's settings record and the photo quality capabilities. Neither
// takes a guard of its own: store::settings::set takes the workspace lock and the
// job slot without waiting, inside its one transaction.
#include "commands/bodies.hpp"
#include "commands/projects.hpp"
#include "common/error.hpp"
#include "quality/vision.hpp"
#include "store/settings.hpp"

namespace commands {

Answer settings_get(Call& call) {
  auto path = call.args.text("projectPath");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto stored = store::settings::get(*project);
  NORVALE_TRY(stored);
  return stored->to_json();
}

Answer settings_set(Call& call) {
  auto path = call.args.text("projectPath");
  auto patch = call.args.any("patch");
  auto project = existing_project(call.app, path);
  NORVALE_TRY(project);
  auto stored = store::settings::set(*project, patch);
  NORVALE_TRY(stored);
  return stored->to_json();
}

// Worked out once per run by the analyser; an unavailable analysis is a
// reason inside the record, never a failure.
Answer quality_capabilities(Call&) { return quality::vision::capabilities().to_json(); }

}  // namespace commands
