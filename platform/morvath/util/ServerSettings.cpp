/*
 * Turns the owner's stored settings into typed values the server can use as they are. Each getter
 * reads its key through ProfileManager, so nothing is kept here and a changed setting counts from
 * the next call. Numbers pass through one helper that replaces unreadable or too small text with
 * the default, and the getters that return int then apply an upper limit of their own. A wrong
 * setting is never reported: the caller just gets a usable value. Switches and lists have helpers
 * of the same kind.
 */
#include "morvath/util/ServerSettings.h"

#include "morvath/util/ProfileManager.h"

#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include <Poco/NumberParser.h>
#include <Poco/StringTokenizer.h>

namespace Nerova {
namespace System {

namespace {

// A value below minimum gives the default, not the minimum: with a default of 256 and a minimum of
// 2, "1" gives 256. An unset key reads as empty text, which does not parse, and so takes the same
// way as "abc". The default itself is not held to the minimum, so a caller that computes one must
// check it.
long long number(const std::string& key, long long defaultValue, long long minimum) {
    Poco::Int64 value = 0;
    if (!Poco::NumberParser::tryParse64(API::ProfileManager::getSetting(key, ""), value) || value < minimum) return defaultValue;
    return value;
}

// Blank items are dropped and the spaces around each are cut: " /a ; ;/b;" gives "/a" and "/b".
// Order and duplicates stay; an unset key gives an empty list.
std::vector<std::string> list(const std::string& key) {
    std::vector<std::string> out;
    Poco::StringTokenizer items(API::ProfileManager::getSetting(key, ""), ";",
                                Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
    for (const std::string& item : items) out.push_back(item);
    return out;
}

} // namespace

// These texts are the keys in the owner's settings file. Changing one orphans the value stored
// under the old key, and the getter falls back to its default without a word.
const char* const ServerSettings::PLUGIN_FOLDERS = "PluginFolders";
const char* const ServerSettings::ALLOWED_ROOTS = "AllowedRoots";
const char* const ServerSettings::SMTP_SERVER = "SMTPServer";
const char* const ServerSettings::REPLY_TIMEOUT_MS = "ReplyTimeoutMs";
const char* const ServerSettings::MAX_REQUEST_BODY_BYTES = "MaxRequestBodyBytes";
const char* const ServerSettings::REQUEST_HEAD_TIMEOUT_MS = "RequestHeadTimeoutMs";
const char* const ServerSettings::KEEP_ALIVE_TIMEOUT_MS = "KeepAliveTimeoutMs";
const char* const ServerSettings::MAX_QUEUED_CONNECTIONS = "MaxQueuedConnections";
const char* const ServerSettings::SHOW_UI_ON_LAUNCH = "ShowUIOnLaunch";
const char* const ServerSettings::SHOW_NOTIFICATIONS = "ShowNotifications";
const char* const ServerSettings::OWNER_NAME = "OwnerName";
const char* const ServerSettings::SHARE_PAGE_BUILDS = "SharePageBuilds";
const char* const ServerSettings::OWNER_PASSWORD = "OwnerPassword";
const char* const ServerSettings::MAX_UPLOAD_BYTES = "MaxUploadBytes";
const char* const ServerSettings::MAX_IMAGE_PIXELS = "MaxImagePixels";
const char* const ServerSettings::IMAGE_DECODE_MEMORY_BYTES = "ImageDecodeMemoryBytes";
const char* const ServerSettings::REQUEST_BODY_TIMEOUT_MS = "RequestBodyTimeoutMs";
const char* const ServerSettings::MIN_BODY_BYTES_PER_SECOND = "MinBodyBytesPerSecond";
const char* const ServerSettings::MIN_SEND_BYTES_PER_SECOND = "MinSendBytesPerSecond";
const char* const ServerSettings::LOGIN_RESERVED_CONNECTIONS = "LoginReservedConnections";
const char* const ServerSettings::MAX_ANONYMOUS_REQUESTS_PER_PEER = "MaxAnonymousRequestsPerPeer";
const char* const ServerSettings::MAX_ZIP_JOBS = "MaxZipJobs";
const char* const ServerSettings::MAX_ZIP_JOBS_PER_VISITOR = "MaxZipJobsPerVisitor";
const char* const ServerSettings::ZIP_MIN_FREE_BYTES = "ZipMinFreeBytes";
const char* const ServerSettings::MAX_ZIP_DEPTH = "MaxZipDepth";

int ServerSettings::httpPort() {
    long long port = number(CORE_CFG_HTTP_PORT, DEFAULT_HTTP_PORT, 0);
    // A port too high gives the default and not the nearest valid port: 70000 becomes 8480.
    return port > 65535 ? DEFAULT_HTTP_PORT : static_cast<int>(port);
}

bool ServerSettings::networkEnabled() { return flag(CORE_CFG_NETWORK_ACCESS, false); }

void ServerSettings::setNetworkEnabled(bool enabled) { setFlag(CORE_CFG_NETWORK_ACCESS, enabled); }

std::string ServerSettings::listenAddress() {
    // The switch is tested first, so a stored interface address has no effect while the network is
    // off.
    if (!networkEnabled()) return "127.0.0.1";
    std::string address = API::ProfileManager::getSetting(CORE_CFG_NETWORK_INTERFACE, "");
    return address.empty() ? "0.0.0.0" : address;
}

std::vector<std::string> ServerSettings::pluginFolders() { return list(PLUGIN_FOLDERS); }

std::vector<std::string> ServerSettings::allowedRoots() { return list(ALLOWED_ROOTS); }

std::string ServerSettings::smtpServer() { return API::ProfileManager::getSetting(SMTP_SERVER, ""); }

long ServerSettings::replyTimeoutMs() { return static_cast<long>(number(REPLY_TIMEOUT_MS, 30000, 1)); }

long long ServerSettings::maxRequestBodyBytes() { return number(MAX_REQUEST_BODY_BYTES, 16LL * 1024 * 1024, 0); }

long long ServerSettings::maxAnonymousBodyBytes() {
    const long long cap = 64 * 1024;
    const long long full = maxRequestBodyBytes();
    // The smaller of the two wins, so an owner who lowers the general cap lowers this one too: 16
    // MiB gives 65536, 1000 gives 1000.
    return full < cap ? full : cap;
}

int ServerSettings::maxConnections() {
    // Enough threads that a hundred slow bodies or answers leave room for the others.
    long long count = number(CORE_CFG_MAX_NETWORK_CONNECTIONS, 256, 2);
    // Limited while still a long long, since a huge setting would not fit the int. The minimum of
    // 2 above lets loginReservedConnections keep one thread back and still leave one for the rest.
    return static_cast<int>(count > 1024 ? 1024 : count);
}

int ServerSettings::maxQueuedConnections() {
    long long count = number(MAX_QUEUED_CONNECTIONS, 1024, 1);
    return static_cast<int>(count > 65536 ? 65536 : count);
}

long ServerSettings::requestHeadTimeoutMs() { return static_cast<long>(number(REQUEST_HEAD_TIMEOUT_MS, 10000, 1)); }

long ServerSettings::keepAliveTimeoutMs() { return static_cast<long>(number(KEEP_ALIVE_TIMEOUT_MS, 2000, 1)); }

long ServerSettings::requestBodyTimeoutMs() { return static_cast<long>(number(REQUEST_BODY_TIMEOUT_MS, 4L * 3600 * 1000, 1)); }

long long ServerSettings::minBodyBytesPerSecond() { return number(MIN_BODY_BYTES_PER_SECOND, 1024, 1); }

long long ServerSettings::minSendBytesPerSecond() { return number(MIN_SEND_BYTES_PER_SECOND, 1024, 1); }

int ServerSettings::loginReservedConnections(int threads) {
    const long long reserved = number(LOGIN_RESERVED_CONNECTIONS, threads / 4, 1);
    // With 256 threads the default is 64, and a setting of 300 is cut to 255. With 2 threads the
    // default 2 / 4 is 0, which number lets through, so the last test raises it to 1. Threads must
    // be at least 2 for both promises to hold.
    return static_cast<int>(reserved >= threads ? threads - 1 : reserved < 1 ? 1 : reserved);
}

int ServerSettings::maxAnonymousRequestsPerPeer() {
    const long long count = number(MAX_ANONYMOUS_REQUESTS_PER_PEER, 8, 1);
    return static_cast<int>(count > 4096 ? 4096 : count);
}

std::string ServerSettings::ownerName() {
    std::string name = API::ProfileManager::getSetting(OWNER_NAME, "");
    // A name stored as empty text counts as unset, so getPeerID, which falls back to this one,
    // always has a name to show.
    return name.empty() ? "owner" : name;
}

int ServerSettings::sharePageBuilds() {
    const long long builds = number(SHARE_PAGE_BUILDS, 4, 1);
    return static_cast<int>(builds > 256 ? 256 : builds);
}

long long ServerSettings::maxUploadBytes() { return number(MAX_UPLOAD_BYTES, 4LL * 1024 * 1024 * 1024, 0); }

long long ServerSettings::maxImagePixels() { return number(MAX_IMAGE_PIXELS, 100000000LL, 1); }

long long ServerSettings::imageDecodeMemoryBytes() { return number(IMAGE_DECODE_MEMORY_BYTES, 1LL << 30, 1); }

int ServerSettings::maxZipJobs() {
    const long long count = number(MAX_ZIP_JOBS, 4, 1);
    return static_cast<int>(count > 1024 ? 1024 : count);
}

int ServerSettings::maxZipJobsPerVisitor() {
    const long long count = number(MAX_ZIP_JOBS_PER_VISITOR, 2, 1);
    return static_cast<int>(count > 1024 ? 1024 : count);
}

long long ServerSettings::zipMinFreeBytes() { return number(ZIP_MIN_FREE_BYTES, 1LL << 30, 0); }

int ServerSettings::maxZipDepth() {
    const long long depth = number(MAX_ZIP_DEPTH, 256, 0);
    // 0 is within the range and is kept, unlike the job counts above, where it gives the default.
    return static_cast<int>(depth > 100000 ? 100000 : depth);
}

// Only the two exact texts count; anything else, such as "true" or an unset key, gives the
// default.
bool ServerSettings::flag(const std::string& key, bool defaultValue) {
    const std::string value = API::ProfileManager::getSetting(key, "");
    if (value == DEFAULT_1) return true;
    if (value == DEFAULT_0) return false;
    return defaultValue;
}

void ServerSettings::setFlag(const std::string& key, bool value) {
    // The new value is seen by later reads even when the settings file cannot be written, since
    // setSetting publishes it either way.
    API::ProfileManager::setSetting(key, value ? DEFAULT_1 : DEFAULT_0);
}

} // namespace System
} // namespace Nerova
