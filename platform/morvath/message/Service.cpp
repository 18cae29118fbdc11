#include "morvath/message/Service.h"

namespace Nerova {
namespace System {

Service::~Service() = default;

} // namespace System
} // namespace Nerova
