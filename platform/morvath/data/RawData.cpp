/*
 * Fills the owned string by copying or moving; a null pointer gives an empty body.
 */
#include "morvath/data/RawData.h"

#include <utility>

namespace Nerova {
namespace Data {

RawData::RawData(const char* bytes, std::size_t size) : m_bytes(bytes ? std::string(bytes, size) : std::string()) {}

RawData::RawData(std::string bytes) : m_bytes(std::move(bytes)) {}

} // namespace Data
} // namespace Nerova
