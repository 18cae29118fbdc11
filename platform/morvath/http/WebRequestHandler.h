#pragma once

#include "morvath/Api.h"
#include "morvath/http/CredentialChecker.h"
#include "morvath/http/RequestBuilder.h"

#include <Poco/Net/HTTPRequestHandler.h>

#include <functional>
#include <string>

namespace Nerova {
namespace System {

class MessageDispatcher;
class SyncProxyService;

// Serves one HTTP request: "/app/<service>/<operation>" becomes a message to a loaded plug-in
// and its reply the response (never for the operations only the core and plug-ins send); "/url<key>" follows a short link; "/ui/" says that the owner's
// interface is not part of this server. Everything else is not found.
class MORVATH_API WebRequestHandler : public Poco::Net::HTTPRequestHandler {
public:
    struct Context {
        MessageDispatcher* dispatcher = nullptr;
        SyncProxyService* sync = nullptr;
        CredentialChecker* credentials = nullptr;
        // Whether a path may name this service: only loaded plug-ins, never the core's own.
        std::function<bool(const std::string&)> isRoutable;
    };

    explicit WebRequestHandler(const Context& context);

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // Splits a request target into its raw path and query; an absolute form loses its scheme and host.
    static void splitTarget(const std::string& uri, std::string& path, std::string& query);

private:
    void serveApp(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, const std::string& path,
                  const std::string& query);
    void serveShortLink(Poco::Net::HTTPServerResponse& response, const std::string& key);
    // False, with the response sent, when the body is larger than limit or shorter than its
    // declared length.
    bool readBody(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, long long limit,
                  std::string& body);

    const Context& m_context;
    // Whether the connection may serve another request once this one's body is read.
    bool m_keepAlive = false;
};

} // namespace System
} // namespace Nerova
