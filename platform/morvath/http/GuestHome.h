#pragma once

#include "morvath/Api.h"
#include "morvath/http/WebRequestHandler.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <string>
#include <vector>

namespace Nerova {
namespace System {

// The server's home, where its address and the share pages' Home link lead ("/" and
// "/ui/guest/index.html"), and the browsers' "/favicon.ico". A guest finds the shares open to
// it, the owner a word on how to work the server and every share; without a login the share
// plug-in asks for one. What the shares are it learns from the share plug-in by its
// operations, never from its store; without that plug-in the paths are not found.
class MORVATH_API GuestHome {
public:
    explicit GuestHome(const WebRequestHandler::Context& context);

    static bool serves(const std::string& path);

    void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, const std::string& path);

    // The names of the shares in a share list of the share plug-in; none for a text that is no
    // such list.
    static std::vector<std::string> shareNames(const std::string& xml);
    // The page that lists the shares, each linked to its share page; intro is markup.
    static std::string page(const std::string& heading, const std::string& intro, const std::vector<std::string>& shares);

private:
    // Sends the request to the share plug-in as the operation; false, with the response sent
    // or given up, when no reply came.
    bool ask(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, boost::shared_ptr<Data::Message>& msg,
             boost::shared_ptr<Data::Message>& reply);

    const WebRequestHandler::Context& m_context;
};

} // namespace System
} // namespace Nerova
