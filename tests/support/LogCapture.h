/*
 * Redirects one Poco logger into memory so that a test can check what was logged. The constructor
 * saves the logger's channel and level and puts a collecting channel in their place; the
 * destructor puts both back. Log calls append to the collector under a mutex, and the query
 * methods work on copies of its lines, so they can run while other threads still log.
 */
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

// Collects what a named logger writes while it lives, then gives the logger back its channel.
class LogCapture {
public:
    struct Line {
        Poco::Message::Priority priority;
        std::string text;
    };

    explicit LogCapture(const std::string& loggerName)
        : m_logger(Poco::Logger::get(loggerName)), m_channel(new Collector), m_oldLevel(m_logger.getLevel()) {
        // Has to be read before setChannel replaces it, since the destructor restores this one.
        m_oldChannel = m_logger.getChannel();
        m_logger.setChannel(m_channel);
        // Lets messages down to trace reach the collector, whatever level was set before.
        m_logger.setLevel(Poco::Message::PRIO_TRACE);
    }

    ~LogCapture() {
        m_logger.setChannel(m_oldChannel);
        m_logger.setLevel(m_oldLevel);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Line> lines() const { return m_channel->lines(); }

    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Line& line : lines()) out.push_back(line.text);
        return out;
    }

    std::vector<std::string> texts(int priority) const {
        std::vector<std::string> out;
        for (const Line& line : lines())
            if (line.priority == priority) out.push_back(line.text);
        return out;
    }

    // Searches the joined text, so a match may be part of a line or run across two: "a\nb" is
    // found once "a" and "b" are logged in turn.
    bool has(const std::string& text) const { return all().find(text) != std::string::npos; }

    // Everything written, one line after another, for searching.
    std::string all() const {
        std::string out;
        for (const Line& line : lines()) out += line.text + "\n";
        return out;
    }

private:
    class Collector : public Poco::Channel {
    public:
        void log(const Poco::Message& msg) override {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(Line{msg.getPriority(), msg.getText()});
        }
        std::vector<Line> lines() const {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_lines;
        }

    private:
        mutable std::mutex m_mutex;
        std::vector<Line> m_lines;
    };

    // Declared before m_oldLevel, whose initialiser reads through it.
    Poco::Logger& m_logger;
    Poco::AutoPtr<Collector> m_channel;
    Poco::Channel::Ptr m_oldChannel;
    int m_oldLevel;
};

} // namespace TestSupport
