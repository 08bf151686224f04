// Reading a folder's entries with errors as the system's own texts.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "platform/files.hpp"

namespace execution::listing {

struct Entry {
  std::string name;  // raw bytes of the name
  std::string path;
  bool is_directory = false;  // the entry's own type; a link is not a folder
  bool is_regular = false;
  bool is_symlink = false;
};

[[nodiscard]] common::Result<std::vector<Entry>> entries(const std::string& folder);

// Whether the path names a folder, following links; any error counts as no.
using platform::is_directory;

}  // namespace execution::listing
