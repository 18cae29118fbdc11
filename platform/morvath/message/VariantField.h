#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Data {

// One named value of a message row: empty, a 32-bit or 64-bit number, or a text.
// Reading converts between the kinds; an empty field reads as "" or 0.
class MORVATH_API VariantField {
public:
    enum Type { EMPTY, INT, INT64, STRING };

    VariantField();
    VariantField(int value);
    VariantField(long value);
    VariantField(long long value);
    VariantField(unsigned int value);
    VariantField(unsigned long value);
    VariantField(const std::string& value);
    // Without it a literal would turn into a bool and then an int.
    VariantField(const char* value);

    Type type() const { return m_type; }
    std::string getString() const;
    int getInt() const;
    long long getInt64() const;

private:
    Type m_type;
    long long m_number;
    std::string m_text;
};

} // namespace Data
} // namespace Nerova
