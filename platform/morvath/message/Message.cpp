/*
 * Looks up a message's rows and sets its body; hasRow counts, so asking adds no row.
 */
#include "morvath/message/Message.h"

namespace Nerova {
namespace Data {

Message::Message() = default;

Message::Message(const std::string& toService, const std::string& operation)
    : m_operation(operation), m_toService(toService) {}

VariantRow& Message::operator[](const std::string& row) { return m_rows[row]; }

bool Message::hasRow(const std::string& row) const { return m_rows.count(row) != 0; }

void Message::setRawData(const char* bytes, std::size_t size) {
    // Whoever still holds the former body keeps it unchanged.
    m_rawData.reset(new RawData(bytes, size));
}

} // namespace Data
} // namespace Nerova
