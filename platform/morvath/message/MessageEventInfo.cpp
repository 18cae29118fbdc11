/*
 * Keeps the event's construction and destruction in one translation unit.
 */
#include "morvath/message/MessageEventInfo.h"

namespace Nerova {
namespace System {

MessageEventInfo::MessageEventInfo() = default;
MessageEventInfo::~MessageEventInfo() = default;

} // namespace System
} // namespace Nerova
