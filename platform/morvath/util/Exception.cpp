/*
 * Builds the full text once, on construction, so that what() only hands out a pointer that lives
 * as long as the exception.
 */
#include "morvath/util/Exception.h"

namespace Nerova {

// In a constructor name() resolves to this class's version, so a subclass's override does not
// reach the stored text.
Exception::Exception(const std::string& message, int code)
    : m_message(message), m_code(code), m_what(std::string(name()) + ": " + message) {}

Exception::Exception(const std::string& message, const std::string& argument, int code)
    : Exception(argument.empty() ? message : message + ": " + argument, code) {}

Exception::~Exception() = default;

const char* Exception::name() const noexcept { return "Nerova Exception"; }

std::string Exception::displayText() const { return m_what; }

const char* Exception::what() const noexcept { return m_what.c_str(); }

} // namespace Nerova
