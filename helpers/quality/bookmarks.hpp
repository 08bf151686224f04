// Folder access handed down by the application. Linux has no sandbox, so
// there is nothing to restore; the variables are still checked, so that a
// malformed hand-down fails loudly at start instead of being ignored:
//   NORVALE_SANDBOX_BOOKMARKS_FILE  path of a file holding the list (first)
//   NORVALE_SANDBOX_BOOKMARKS       the list itself
// The list is a JSON array of standard Base64 strings, at most 32 MiB.
#pragma once

#include <string_view>

namespace quality_helper {

// Whether the bookmark list in `bytes` is well formed.
bool valid_bookmark_list(std::string_view bytes);

// Reads and checks the environment's bookmark list; true when there is none.
bool restore_folder_access();

}  // namespace quality_helper
