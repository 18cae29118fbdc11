#pragma once

#include "morvath/Api.h"

// Builds a statement text with SQLite's own printf: "%q" doubles single quotes, "%Q" also adds
// the quotes and writes NULL for a null pointer, "%d" and "%lld" print integers. Texts are passed
// as const char*.
class MORVATH_API wxSQLite3StatementBuffer {
public:
    wxSQLite3StatementBuffer();
    ~wxSQLite3StatementBuffer();
    wxSQLite3StatementBuffer(const wxSQLite3StatementBuffer&) = delete;
    wxSQLite3StatementBuffer& operator=(const wxSQLite3StatementBuffer&) = delete;

    // Replaces the buffer's text; throws wxSQLite3Exception when SQLite cannot build it.
    const char* Format(const char* format, ...);
    // Null until the first Format.
    const char* GetText() const { return m_buffer; }
    operator const char*() const { return m_buffer; }
    void Clear();

private:
    char* m_buffer;
};
