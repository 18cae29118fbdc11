#pragma once

#include "morvath/Api.h"
#include "morvath/http/CredentialChecker.h"
#include "morvath/message/Message.h"

#include <Poco/Net/HTTPServerRequest.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace System {

// Builds the message for one HTTP request from its head: the request rows, a fresh token and
// who is asking, known before any of the body is read. Nothing the client sends decides the
// location or stamps a guest's access.
class MORVATH_API RequestBuilder {
public:
    struct Target {
        std::string service;
        std::string operation;
        // As the client sent them, still percent-encoded.
        std::string rawPath;
        std::string rawQuery;
    };

    explicit RequestBuilder(CredentialChecker& credentials);

    boost::shared_ptr<Data::Message> build(Poco::Net::HTTPServerRequest& request, const Target& target);

    // A request made on this machine, by a process of the server's own Unix user, through a
    // page of this server and not another site's.
    static bool isLocalRequest(Poco::Net::HTTPServerRequest& request);
    // A request that a page of another site made the browser send ("Sec-Fetch-Site", "Origin",
    // or else "Referer").
    static bool isCrossSite(Poco::Net::HTTPServerRequest& request);
    // Whether "Host" names this server: a loopback name, the address the request came in on,
    // the listen address or the host of the public base URL. A request without one names nothing.
    static bool namesThisServer(Poco::Net::HTTPServerRequest& request);

private:
    CredentialChecker& m_credentials;
};

} // namespace System
} // namespace Nerova
