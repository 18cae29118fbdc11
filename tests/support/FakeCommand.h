#pragma once

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TextFile.h"

#include <Poco/Environment.h>
#include <Poco/File.h>
#include <Poco/Thread.h>

#include <fstream>
#include <string>

namespace TestSupport {

// A shell script of the given name first on PATH for the life of the object, in place of the
// real program. The script body sees "$record", a file in its folder that recorded() reads.
class FakeCommand {
public:
    FakeCommand(const std::string& name, const std::string& body)
        : m_record(m_dir.file("record.txt")),
          m_path("PATH", m_dir.path() + ":" + Poco::Environment::get("PATH", "/usr/bin:/bin")) {
        const std::string script = m_dir.file(name);
        {
            std::ofstream out(script);
            out << "#!/bin/sh\nrecord='" << m_record << "'\n" << body;
        }
        Poco::File(script).setExecutable(true);
    }
    FakeCommand(const FakeCommand&) = delete;
    FakeCommand& operator=(const FakeCommand&) = delete;

    const TempDir& dir() const { return m_dir; }
    // What the script wrote to "$record" so far; empty when it has not run.
    std::string recorded() const { return readFile(m_record); }
    // For a command started without waiting: true once the record reads expected, within 10 s.
    bool waitRecorded(const std::string& expected) const {
        for (int i = 0; i < 1000 && recorded() != expected; ++i) Poco::Thread::sleep(10);
        return recorded() == expected;
    }
    void clear() {
        Poco::File record(m_record);
        if (record.exists()) record.remove();
    }

private:
    TempDir m_dir;
    std::string m_record;
    ScopedEnv m_path;
};

} // namespace TestSupport
