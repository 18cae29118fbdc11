#pragma once

#include "morvath/Api.h"
#include "morvath/message/VariantField.h"

#include <map>
#include <string>

namespace Nerova {
namespace Data {

// A named group of fields in a message.
class MORVATH_API VariantRow {
public:
    using Fields = std::map<std::string, VariantField>;

    // Creates the field when absent.
    VariantField& operator[](const std::string& field);
    bool hasField(const std::string& field) const;
    // Reads without creating: an absent field gives an empty one.
    VariantField get(const std::string& field) const;
    void removeField(const std::string& field);
    const Fields& fields() const { return m_fields; }

private:
    Fields m_fields;
};

} // namespace Data
} // namespace Nerova
