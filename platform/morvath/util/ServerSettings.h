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
    static const char* const IMAGE_DECODE_MEMORY_BYTES;
    static const char* const REQUEST_BODY_TIMEOUT_MS;
    static const char* const MIN_BODY_BYTES_PER_SECOND;
    static const char* const MIN_SEND_BYTES_PER_SECOND;
    static const char* const LOGIN_RESERVED_CONNECTIONS;
    static const char* const MAX_ANONYMOUS_REQUESTS_PER_PEER;
    static const char* const MAX_ZIP_JOBS;
    static const char* const MAX_ZIP_JOBS_PER_VISITOR;
    static const char* const ZIP_MIN_FREE_BYTES;
    static const char* const MAX_ZIP_DEPTH;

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
    // Threads that serve requests at the same time; a connection takes one only once a
    // request head has come whole.
    static int maxConnections();
    // Requests whose head has come that may wait for a thread; more are refused at once.
    static int maxQueuedConnections();
    // How long a request head may take to arrive whole, however slowly its bytes come.
    static long requestHeadTimeoutMs();
    // How long a kept-alive connection may idle between requests before it is closed.
    static long keepAliveTimeoutMs();
    // The most a request body may take in all, uploads included; four hours.
    static long requestBodyTimeoutMs();
    // Once the head time-out has passed since a body began, it must have come at least this fast;
    // 1,024 bytes a second.
    static long long minBodyBytesPerSecond();
    // The same for an answer, counted in what the client has taken of it.
    static long long minSendBytesPerSecond();
    // Of threads serving connections, those kept for requests with a login, so that strangers
    // cannot take all of them: a quarter by default, always at least one and fewer than all.
    static int loginReservedConnections(int threads);
    // Requests without a login that one peer (loopback as one, an IPv6 peer by its /64) may have
    // served at once; the others wait their turn without a thread. 8.
    static int maxAnonymousRequestsPerPeer();
    static std::string ownerName();
    // Folder pages of the shares built at the same time; further ones wait their turn. 4.
    static int sharePageBuilds();
    // The largest upload body; 4 GiB.
    static long long maxUploadBytes();
    // Pictures with more pixels are refused before any of them is decoded; 100,000,000.
    static long long maxImagePixels();
    // The memory that the pictures being decoded may take together; 1 GiB.
    static long long imageDecodeMemoryBytes();
    // Folder zips being made at the same time, in all and for one login or one address without
    // one; a finished zip waiting for its download holds no slot. 4 and 2.
    static int maxZipJobs();
    static int maxZipJobsPerVisitor();
    // The free disk space a zip must leave; 1 GiB.
    static long long zipMinFreeBytes();
    // The folder levels a zip may hold below its folder; 256.
    static int maxZipDepth();

    // "1" and "0", as the shared settings write them.
    static bool flag(const std::string& key, bool defaultValue);
    static void setFlag(const std::string& key, bool value);
};

} // namespace System
} // namespace Nerova
