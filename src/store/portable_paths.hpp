// Names that every common file system accepts, and when two names are the same
// on a case-insensitive, normalisation-insensitive file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace store::portable_paths {

bool valid_component(std::string_view name);
// NFC, full Unicode lower case, NFC again.
std::string collision_key(std::string_view name);
// The path below base (whole components compared); empty when equal; none when outside.
std::optional<std::filesystem::path> relative_to(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace store::portable_paths

namespace store::cloud_sync {

// The display name of the cloud-sync service that manages the path, if any.
std::optional<std::string> provider(const std::filesystem::path& path);

}  // namespace store::cloud_sync
