/*
 * Carries the numeric result code beside the composed message, so a handler can branch on the
 * code, while what() and GetMessage() give the same text.
 */
#pragma once

#include "morvath/Api.h"

#include <exception>
#include <string>

// Every failure of the SQLite wrapper. Callers log GetMessage().
class MORVATH_API wxSQLite3Exception : public std::exception {
public:
    wxSQLite3Exception(int errorCode, const std::string& message);
    ~wxSQLite3Exception() override;

    int GetErrorCode() const { return m_errorCode; }
    const std::string& GetMessage() const { return m_message; }
    const char* what() const noexcept override;

private:
    int m_errorCode;
    std::string m_message;
};
