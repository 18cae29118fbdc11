/*
 * Holds a block of bytes in a string of its own, handed out without copying.
 */
#pragma once

#include "morvath/Api.h"

#include <string>

namespace Nerova {
namespace Data {

// The body of a message.
class MORVATH_API RawData {
public:
    RawData(const char* bytes, std::size_t size);
    explicit RawData(std::string bytes);

    // Valid while this object lives; take the length from getTotalBytes, as zero bytes may occur
    // inside.
    const char* getRawData() const { return m_bytes.data(); }
    long long getTotalBytes() const { return static_cast<long long>(m_bytes.size()); }
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

} // namespace Data
} // namespace Nerova
