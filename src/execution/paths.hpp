// Paths compared as the move engine compares them: by components, never by
// resolving links, "..", letter case or Unicode form. The functions live in
// common, below the store, which compares folders the same way.
#pragma once

#include "common/paths.hpp"

namespace execution {

using common::directory_key;
namespace paths = common::paths;

}  // namespace execution
