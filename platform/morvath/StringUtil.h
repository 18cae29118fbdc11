#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Util {

// The text without white space at either end.
MORVATH_API std::string trim(const std::string& text);

} // namespace Util
} // namespace Nerova
