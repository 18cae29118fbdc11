#pragma once

#include "morvath/Api.h"

#include <string>
#include <vector>

namespace Nerova {
namespace System {

// The server's settings in the owner's profile. Keys shared with the plug-ins keep their
// shared names ("HttpPort", "NetworkAccess", "NetworkInterface", "MaxNetworkConnections");
// the others are the server's own. Lists are separated by ";".
class MORVATH_API ServerSettings {
public:
    static const char* const PLUGIN_FOLDERS;
    static const char* const ALLOWED_ROOTS;
    static const char* const SMTP_SERVER;
    static const char* const REPLY_TIMEOUT_MS;
    static const char* const MAX_REQUEST_BODY_BYTES;
    static const char* const REQUEST_HEAD_TIMEOUT_MS;
    static const char* const KEEP_ALIVE_TIMEOUT_MS;
    static const char* const MAX_QUEUED_CONNECTIONS;
    static const char* const SHOW_UI_ON_LAUNCH;
    static const char* const SHOW_NOTIFICATIONS;
    static const char* const OWNER_NAME;
    static const char* const SHARE_PAGE_BUILDS;
    static const char* const OWNER_PASSWORD;
    static const char* const MAX_UPLOAD_BYTES;
    static const char* const MAX_IMAGE_PIXELS;
    static const char* const IMAGE_DECODE_SLOTS;

    static const int DEFAULT_HTTP_PORT = 8480;

    // 0 asks the system for a free port.
    static int httpPort();
    static bool networkEnabled();
    static void setNetworkEnabled(bool enabled);
    // Loopback unless the network is switched on; then the "NetworkInterface" address, all by default.
    static std::string listenAddress();
    static std::vector<std::string> pluginFolders();
    static std::vector<std::string> allowedRoots();
    static std::string smtpServer();
    static long replyTimeoutMs();
    static long long maxRequestBodyBytes();
    // The body cap of a request that carries no login: small, since anyone may send one.
    static long long maxAnonymousBodyBytes();
    // Threads that serve connections at the same time.
    static int maxConnections();
    // Accepted connections that may wait for a thread; more are closed at once.
    static int maxQueuedConnections();
    // How long a request head may take to arrive whole, however slowly its bytes come.
    static long requestHeadTimeoutMs();
    // How long a kept-alive connection may idle between requests before its thread is given back.
    static long keepAliveTimeoutMs();
    static std::string ownerName();
    // Folder pages of the shares built at the same time; further ones wait their turn. 4.
    static int sharePageBuilds();
    // The largest upload body; 4 GiB.
    static long long maxUploadBytes();
    // Pictures with more pixels are refused before any of them is decoded; 100,000,000.
    static long long maxImagePixels();
    // Pictures decoded at the same time; the others wait. The processors by default.
    static int imageDecodeSlots();

    // "1" and "0", as the shared settings write them.
    static bool flag(const std::string& key, bool defaultValue);
    static void setFlag(const std::string& key, bool value);
};

} // namespace System
} // namespace Nerova
