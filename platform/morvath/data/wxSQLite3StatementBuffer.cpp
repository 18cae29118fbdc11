/*
 * Keeps one statement text allocated by SQLite, which each Format replaces and the destructor
 * frees.
 */
#include "morvath/data/wxSQLite3StatementBuffer.h"

#include "morvath/data/wxSQLite3Exception.h"

#include <sqlite3.h>

#include <cstdarg>

wxSQLite3StatementBuffer::wxSQLite3StatementBuffer() : m_buffer(nullptr) {}

wxSQLite3StatementBuffer::~wxSQLite3StatementBuffer() { Clear(); }

void wxSQLite3StatementBuffer::Clear() {
    sqlite3_free(m_buffer);
    m_buffer = nullptr;
}

const char* wxSQLite3StatementBuffer::Format(const char* format, ...) {
    // The old text is freed before the arguments are read, so none of them may point into it.
    Clear();
    va_list args;
    va_start(args, format);
    m_buffer = sqlite3_vmprintf(format, args);
    va_end(args);
    if (!m_buffer) throw wxSQLite3Exception(SQLITE_NOMEM, "cannot format the statement");
    return m_buffer;
}
