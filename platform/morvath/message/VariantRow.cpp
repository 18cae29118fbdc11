/*
 * Keeps the fields of a row in a map sorted by name; writing through operator[] adds a missing
 * field, while the const reads leave the row as it is.
 */
#include "morvath/message/VariantRow.h"

namespace Nerova {
namespace Data {

VariantField& VariantRow::operator[](const std::string& field) { return m_fields[field]; }

bool VariantRow::hasField(const std::string& field) const { return m_fields.count(field) != 0; }

VariantField VariantRow::get(const std::string& field) const {
    auto it = m_fields.find(field);
    return it == m_fields.end() ? VariantField() : it->second;
}

void VariantRow::removeField(const std::string& field) { m_fields.erase(field); }

} // namespace Data
} // namespace Nerova
