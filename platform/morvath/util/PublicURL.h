#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Util {

// Profile setting that holds the address under which this server is reached from outside.
MORVATH_API extern const char* const PUBLIC_BASE_URL_SETTING;

// The public base URL from the profile, without a trailing "/"; empty when it is not set.
MORVATH_API std::string getPublicBaseURL();

} // namespace Util
} // namespace Nerova
