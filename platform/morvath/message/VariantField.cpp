/*
 * Keeps a value as a type mark plus a number or a text, and converts it when it is read. All
 * integer kinds share m_number, and getInt goes through getInt64, so texts and empty fields are
 * handled in one place.
 */
#include "morvath/message/VariantField.h"

#include <Poco/NumberFormatter.h>

#include <climits>
#include <cstdlib>

namespace Nerova {
namespace Data {

namespace {

// Leading blanks, an optional sign and digits; anything else reads 0. Saturates on overflow.
long long leadingNumber(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

} // namespace

VariantField::VariantField() : m_type(EMPTY), m_number(0) {}
VariantField::VariantField(int value) : m_type(INT), m_number(value) {}
VariantField::VariantField(long value) : m_type(INT64), m_number(value) {}
VariantField::VariantField(long long value) : m_type(INT64), m_number(value) {}
VariantField::VariantField(unsigned int value) : m_type(INT64), m_number(value) {}
// Caps a value that a signed 64-bit number cannot hold; a plain cast would make it negative.
VariantField::VariantField(unsigned long value)
    : m_type(INT64), m_number(value > static_cast<unsigned long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(value)) {}
VariantField::VariantField(const std::string& value) : m_type(STRING), m_number(0), m_text(value) {}
// A null pointer becomes an empty text of type STRING, not an EMPTY field.
VariantField::VariantField(const char* value) : m_type(STRING), m_number(0), m_text(value ? value : "") {}

std::string VariantField::getString() const {
    switch (m_type) {
    case INT:
    case INT64: return Poco::NumberFormatter::format(static_cast<Poco::Int64>(m_number));
    case STRING: return m_text;
    default: return std::string();
    }
}

long long VariantField::getInt64() const {
    switch (m_type) {
    case INT:
    case INT64: return m_number;
    case STRING: return leadingNumber(m_text);
    default: return 0;
    }
}

// Clamps where a bare cast would drop the upper bits: 3000000000 gives 2147483647, not
// -1294967296.
int VariantField::getInt() const {
    long long value = getInt64();
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

} // namespace Data
} // namespace Nerova
