#pragma once

// What the picture tests share: small JPEG files in a folder the core allows, a pre-cache job
// over them, and a gate that holds every decode at its start until the test lets it go.

#include "support/ImageFixtures.h"
#include "support/TempDir.h"

#include "pluginfenwyk/pages/CacheActivity.h"

#include "morvath/data/Image.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"

#include <boost/make_shared.hpp>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace FenwykTest {

// Holds decodes at their start while closed; counts those that started. Open by default.
class DecodeGate {
public:
    DecodeGate() {
        Nerova::Data::Image::setDecodeHook([this] { pass(); });
    }
    ~DecodeGate() {
        open();
        Nerova::Data::Image::setDecodeHook(nullptr);
    }
    DecodeGate(const DecodeGate&) = delete;
    DecodeGate& operator=(const DecodeGate&) = delete;

    void close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = false;
        m_changed.notify_all();
    }
    // Each decode waits this long at its start, as a slow picture would.
    void delay(long ms) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_delayMs = ms;
    }
    // Until n decodes have started.
    void waitStarted(int n) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_started >= n; });
    }
    int started() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_started;
    }

private:
    void pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_started;
        m_changed.notify_all();
        if (m_delayMs > 0) m_changed.wait_for(lock, std::chrono::milliseconds(m_delayMs), [] { return false; });
        m_changed.wait(lock, [&] { return !m_closed; });
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_closed = false;
    long m_delayMs = 0;
    int m_started = 0;
};

// Small pictures in a fresh folder, which the profile's allowed roots take in.
class PictureFolder {
public:
    PictureFolder() { allow(); }
    // Call again after the profile was reset.
    void allow() const {
        Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_dir.path());
    }
    const std::string& path() const { return m_dir.path(); }
    std::string file(const std::string& relative) const { return m_dir.path() + "/" + relative; }
    std::string picture(const std::string& relative, int w = 64, int h = 48) const {
        TestSupport::writeBytes(file(relative), TestSupport::markedJpeg(w, h));
        return file(relative);
    }
    boost::shared_ptr<std::vector<std::string>> pictures(const std::vector<std::string>& names) const {
        auto files = boost::make_shared<std::vector<std::string>>();
        for (const std::string& name : names) files->push_back(picture(name));
        return files;
    }

private:
    TestSupport::TempDir m_dir;
};

// A job over the files at the plug-in's default sizes.
inline Nerova::Cache::CacheActivity* cacheJob(boost::shared_ptr<std::vector<std::string>> files, int shareId = 3) {
    return new Nerova::Cache::CacheActivity(files, shareId, 128, 800, 600);
}

} // namespace FenwykTest
