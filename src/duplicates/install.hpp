// Puts duplicate detection into the layers below it: the scan's duplicates
// stage and the move engine's check of the report frozen in an execution.
// Called once at start-up, before any scan or move runs.
#pragma once

namespace duplicates {

void install_hooks();

}  // namespace duplicates
