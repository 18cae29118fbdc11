#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Util {

// The machine's first private IPv4 address (10/8, 172.16/12, 192.168/16) in address; false
// when it has none. The flag is not used.
MORVATH_API bool getPrivateIPAddress(std::string& address, bool flag = false);
// Whether an IPv4 address text lies in a private range.
MORVATH_API bool isPrivateIPv4(const std::string& address);

} // namespace Util
} // namespace Nerova
