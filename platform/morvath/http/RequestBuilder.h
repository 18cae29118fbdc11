#pragma once

#include "morvath/Api.h"
#include "morvath/http/CredentialChecker.h"
#include "morvath/message/Message.h"

#include <Poco/Net/HTTPServerRequest.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace System {

// Builds the message for one HTTP request: the request rows, a fresh token, the body and who
// is asking. Nothing the client sends decides the location or stamps a guest's access.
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

    boost::shared_ptr<Data::Message> build(Poco::Net::HTTPServerRequest& request, const Target& target, const std::string& body);

    // A request made on this machine by a page of this server, not by another site's page.
    static bool isLocalRequest(Poco::Net::HTTPServerRequest& request);
    // A request that a page of another site made the browser send ("Sec-Fetch-Site", "Origin").
    static bool isCrossSite(Poco::Net::HTTPServerRequest& request);

private:
    CredentialChecker& m_credentials;
};

} // namespace System
} // namespace Nerova
