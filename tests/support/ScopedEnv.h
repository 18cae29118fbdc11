/*
 * Overrides one environment variable and undoes that on destruction, so nested objects for the
 * same name unwind in reverse order.
 */
#pragma once

#include <Poco/Environment.h>

#include <cstdlib>
#include <string>

namespace TestSupport {

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::string& value)
        : m_name(name), m_had(Poco::Environment::has(name)), m_old(Poco::Environment::get(name, "")) {
        Poco::Environment::set(name, value);
    }
    ~ScopedEnv() {
        if (m_had) Poco::Environment::set(m_name, m_old);
        else unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    // Tells a variable that was unset from one set to an empty value, since m_old is empty for
    // both.
    bool m_had;
    std::string m_old;
};

} // namespace TestSupport
