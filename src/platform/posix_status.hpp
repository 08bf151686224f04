// The system's file record turned into FileStatus, for platform's own files:
// the layers above see only FileStatus.
#pragma once

#include <sys/stat.h>

#include "platform/files.hpp"

namespace platform {

FileStatus file_status(const struct stat& st);

}  // namespace platform
