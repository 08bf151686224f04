// The nine RAW export commands. Starting and resuming take the process-wide
// export guard here and hand it to the job, whose thread keeps it until the
// export ends; a job whose thread already runs is answered as it stands.
#pragma once

#include "commands/table.hpp"

namespace commands::raw_export_commands {

Answer raw_export_capabilities(Call& call);
Answer raw_export_overview(Call& call);
Answer raw_export_update(Call& call);
Answer raw_export_preview(Call& call);
Answer raw_export_start(Call& call);
Answer raw_export_status(Call& call);
Answer raw_export_cancel(Call& call);
Answer raw_export_resume(Call& call);
Answer raw_export_restore(Call& call);

}  // namespace commands::raw_export_commands
