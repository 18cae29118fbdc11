/*
 * Gives tests a scratch folder and a record of what a logger writes. Both helpers set things up in
 * the constructor and undo it in the destructor, so a local variable is enough; copying is deleted
 * because two copies would undo the same thing twice. LogCapture puts a Collector in place of the
 * logger's channel, and all() reads its lines under the mutex that log() takes.
 */
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/Path.h>
#include <Poco/TemporaryFile.h>

#include <mutex>
#include <string>
#include <vector>

namespace SqliteTest {

// A fresh folder, removed with its contents at the end.
class TempFolder {
public:
    TempFolder() : m_path(Poco::TemporaryFile::tempName()) { Poco::File(m_path).createDirectories(); }
    ~TempFolder() {
        // remove throws if the folder is already gone, and an exception leaving a destructor would
        // end the program.
        try {
            Poco::File(m_path).remove(true);
        } catch (...) {
        }
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const {
        return Poco::Path(Poco::Path::forDirectory(m_path), name).toString();
    }

private:
    std::string m_path;
};

// Collects what a named logger writes while it lives, then restores the logger.
class LogCapture {
public:
    explicit LogCapture(const std::string& loggerName)
        : m_logger(Poco::Logger::get(loggerName)), m_channel(new Collector), m_oldLevel(m_logger.getLevel()) {
        m_oldChannel = m_logger.getChannel();
        m_logger.setChannel(m_channel);
        // Poco's loosest level, so no message is dropped before it reaches the channel.
        m_logger.setLevel(Poco::Message::PRIO_TRACE);
    }
    ~LogCapture() {
        m_logger.setChannel(m_oldChannel);
        m_logger.setLevel(m_oldLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string all() const {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        std::string out;
        for (const std::string& line : m_channel->lines) out += line + "\n";
        return out;
    }

private:
    struct Collector : Poco::Channel {
        void log(const Poco::Message& msg) override {
            std::lock_guard<std::mutex> lock(mutex);
            // Keeps the text alone, without priority or source.
            lines.push_back(msg.getText());
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };

    Poco::Logger& m_logger;
    Poco::AutoPtr<Collector> m_channel;
    Poco::AutoPtr<Poco::Channel> m_oldChannel;
    int m_oldLevel;
};

} // namespace SqliteTest
