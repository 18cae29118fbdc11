#pragma once

#include "morvath/Api.h"
#include "morvath/http/RequestBuilder.h"
#include "morvath/http/WebRequestHandler.h"
#include "morvath/message/DeliveryPool.h"
#include "morvath/message/Message.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <boost/shared_ptr.hpp>

#include <memory>
#include <string>

namespace Nerova {
namespace System {

// Serves a multipart POST to "/app/<service>/upload": the service approves it ("START_UPLOAD",
// answered with "ALLOW" 1 and the receiving folder "DIRNAME") before any of the body is read,
// each file is stored whole or not at all and reported ("FINISH_UPLOAD"), and the approval's
// page answers the upload. Every other multipart POST is refused.
class MORVATH_API UploadHandler {
public:
    // The most a part's header block may take.
    static constexpr std::size_t MAX_PART_HEADER_BYTES = 16 * 1024;
    // What is read of a refused body before the connection closes.
    static constexpr std::size_t MAX_DRAIN_BYTES = 1 << 20;

    explicit UploadHandler(const WebRequestHandler::Context& context);

    // keepAlive: whether the connection may serve another request once the body is read whole.
    void serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
               const RequestBuilder::Target& target, bool keepAlive);

    // A name a client may give a file in a folder: not empty, no "/" or "\", no "..", no
    // leading "." (hidden files are never listed), no control character, at most 255 bytes.
    static bool isAcceptableName(const std::string& name);

    // Reads what the client has sent already, up to MAX_DRAIN_BYTES, so that it gets the
    // answer rather than a reset, after the answer has gone out.
    static void drainAndClose(Poco::Net::HTTPServerRequest& request);

private:
    // Answers with a page of the server's own and closes the connection.
    void refuse(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                Poco::Net::HTTPResponse::HTTPStatus status, const std::string& title, const std::string& text);
    // Answers with the service's refusal, never as a success, and closes the connection.
    void refuseWithReply(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                         Data::Message& reply);
    // Tells the service that a file is stored, under a token of its own that nobody waits for.
    // The notices of one upload go in one sequence: however many files it stores, they wait
    // behind each other, not ahead of other requests' work.
    void reportStored(const boost::shared_ptr<Data::Message>& approval, const std::shared_ptr<DeliverySequence>& notices,
                      const std::string& path, long long size);

    const WebRequestHandler::Context& m_context;
};

} // namespace System
} // namespace Nerova
