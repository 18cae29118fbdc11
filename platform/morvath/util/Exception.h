#pragma once

#include "morvath/Api.h"

#include <exception>
#include <string>

namespace Nerova {

// The core's own failure type. It is not a Poco::Exception, so handlers that catch both
// list this one after Poco's.
class MORVATH_API Exception : public std::exception {
public:
    explicit Exception(const std::string& message, int code = 0);
    Exception(const std::string& message, const std::string& argument, int code = 0);
    ~Exception() override;

    const std::string& message() const { return m_message; }
    int code() const { return m_code; }
    virtual const char* name() const noexcept;
    std::string displayText() const;
    const char* what() const noexcept override;

private:
    std::string m_message;
    int m_code;
    std::string m_what;
};

} // namespace Nerova
