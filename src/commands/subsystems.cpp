/*
 * Each subsystem fills the hooks through which the layers below it ask their questions, all in one
 * call at start-up, so every command that runs afterwards finds them in place.
 */
#include "commands/subsystems.hpp"

#include "duplicates/install.hpp"
#include "move_batches/review.hpp"
#include "move_batches/validation.hpp"
#include "quality/plan_hooks.hpp"
#include "quality/stage.hpp"
#include "raw_export/jobs.hpp"
#include "sort_session/session.hpp"

namespace commands {

void install_subsystems() {
  duplicates::install_hooks();
  quality::grouping::install_hooks();
  quality::stage::install();
  raw_export::jobs::install_hooks();
  move_batches::review::install_hooks();
  move_batches::install_apply_checks();
  sort_session::install_media_review();
}

}  // namespace commands
