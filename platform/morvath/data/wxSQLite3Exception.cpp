/*
 * Composes the message once, on construction: code 5 with "database is locked" becomes "SQLite
 * error 5: database is locked".
 */
#include "morvath/data/wxSQLite3Exception.h"

wxSQLite3Exception::wxSQLite3Exception(int errorCode, const std::string& message)
    : m_errorCode(errorCode), m_message("SQLite error " + std::to_string(errorCode) + ": " + message) {}

wxSQLite3Exception::~wxSQLite3Exception() = default;

const char* wxSQLite3Exception::what() const noexcept { return m_message.c_str(); }
