#pragma once

#include "morvath/Api.h"
#include "morvath/http/CredentialChecker.h"
#include "morvath/http/RequestBuilder.h"
#include "morvath/http/SyncProxyService.h"

#include <Poco/Net/HTTPRequestHandler.h>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>

namespace Nerova {
namespace System {

class MessageDispatcher;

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

    // Delivers a request's message to its service on this thread, which waits for the answer
    // anyway, and waits for the reply until the reply time-out. A request that times out, or
    // whose client leaves meanwhile, is cancelled at its service ("CANCELSYNC"). The reply, or
    // an empty pointer; outcome tells which way the wait ended.
    static boost::shared_ptr<Data::Message> exchange(const Context& context, Poco::Net::HTTPServerRequest& request,
                                                      const boost::shared_ptr<Data::Message>& msg,
                                                      SyncProxyService::Outcome& outcome);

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
