// Folders private to this user, and the descriptor-relative file calls that
// keep working on the folder that was checked even when its path is swapped
// afterwards. The embedded helper programs are written and started from
// such a folder.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "platform/fd.hpp"

namespace platform {

// Opens the folder (creating it 0700, and its missing parents with 0777
// before the mask) without following a symbolic link at its last component,
// and checks that it is ours: owned by this user and writable by nobody
// else. A folder that fails the check is refused with
// "Helper folder is not private: {path}" and left as it is.
[[nodiscard]] common::Result<Fd> open_private_folder(const std::filesystem::path& path);

// The folder for per-user runtime files: $XDG_RUNTIME_DIR when it is set,
// absolute and private to us, else "cache" in the application data folder.
[[nodiscard]] common::Result<std::filesystem::path> private_runtime_folder();

// Opens `name` in the folder for reading, refusing a symbolic link (the
// ELOOP text); the descriptor is closed on exec.
[[nodiscard]] common::Result<Fd> open_in_folder(int folder, std::string_view name);

// Whether `name` exists in the folder (a symbolic link counts); "not found"
// is false, other failures are their text.
[[nodiscard]] common::Result<bool> exists_in_folder(int folder, std::string_view name);

// Creates `name` in the folder for writing; fails when it exists (never
// opens an existing file). `mode` before the process's creation mask.
[[nodiscard]] common::Result<Fd> create_exclusive_in_folder(int folder, std::string_view name, uint32_t mode);

// Renames `from` to `to` inside the folder, refusing an existing target (the
// EEXIST text); where the file system lacks the no-replace flag, a regular
// file moves by link + unlink.
[[nodiscard]] common::Result<void> rename_exclusive_in_folder(int folder, std::string_view from, std::string_view to);

// Removes `name` from the folder; errors are ignored.
void remove_in_folder(int folder, std::string_view name);

}  // namespace platform
