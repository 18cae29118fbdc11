#include "morvath/StringUtil.h"

#include <Poco/String.h>

namespace Nerova {
namespace Util {

std::string trim(const std::string& text) { return Poco::trim(text); }

} // namespace Util
} // namespace Nerova
