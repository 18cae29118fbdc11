/*
 * Takes a multipart upload from its headers to its answer. serve() first settles what the headers
 * alone can decide, then asks the service for approval and a folder, and only then reads the body,
 * writing each file through an UploadFile and reporting it once stored. Failures inside the body
 * loop are thrown, so that the current file is dropped on the way out, and are turned into a page
 * after the loop. The refusals write their answer first and drain the socket second, with
 * keep-alive off.
 */
#include "morvath/http/UploadHandler.h"

#include "morvath/http/ConnectionSocket.h"
#include "morvath/http/MultipartScanner.h"
#include "morvath/http/ReplyWriter.h"
#include "morvath/http/SyncProxyService.h"
#include "morvath/http/UploadFile.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/util/Exception.h"
#include "morvath/util/FileDescriptor.h"
#include "morvath/util/OpenedFile.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ServerSettings.h"

#include "common/Constants.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/MediaType.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/String.h>
#include <Poco/UUIDGenerator.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

const std::string UPLOAD_OPERATION = "upload";
const std::string START_UPLOAD = "START_UPLOAD";
const std::string FINISH_UPLOAD = "FINISH_UPLOAD";

// A failure while the body is read, with the answer it gets.
struct Refusal {
    Poco::Net::HTTPResponse::HTTPStatus status;
    std::string title;
    std::string text;
};

} // namespace

// Keeps a reference only, so the context must outlive the handler.
UploadHandler::UploadHandler(const WebRequestHandler::Context& context) : m_context(context) {}

bool UploadHandler::isAcceptableName(const std::string& name) {
    // The length is in bytes, so a name in UTF-8 may have fewer characters than 255. Two dots are
    // refused wherever they stand, so "a..b" fails as "../b" does. The leading dot also keeps
    // clients away from the ".upload-" names that UploadFile uses.
    if (name.empty() || name.size() > 255 || name[0] == '.' || name.find("..") != std::string::npos) return false;
    for (char c : name) {
        // Made unsigned first: where char is signed, the bytes of a UTF-8 letter are negative and
        // would count as control characters below 0x20.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

void UploadHandler::drainAndClose(Poco::Net::HTTPServerRequest& request) {
    // The socket is reached only through Poco's own request class; for another kind of request
    // nothing is drained.
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (!impl) return;
    try {
        Poco::Net::StreamSocket& socket = impl->socket();
        // Ends the sending side, so that the client sees the answer is complete while its own
        // bytes are still being read. Nothing can be written to the connection after this.
        socket.shutdownSend();
        char buffer[64 * 1024];
        std::size_t drained = 0;
        pollfd readable{socket.impl()->sockfd(), POLLIN, 0};
        // Stops at the cap, after 200 ms without input, or when the client closes. The cap is
        // checked before each read, so the last one may pass it by less than one buffer.
        // MSG_DONTWAIT keeps recv from blocking should poll have reported data that is no longer
        // there.
        while (drained < MAX_DRAIN_BYTES && ::poll(&readable, 1, 200) > 0) {
            const ssize_t got = ::recv(readable.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got <= 0) break;
            drained += static_cast<std::size_t>(got);
        }
    } catch (Poco::Exception&) {
        // The client is gone already.
    }
}

void UploadHandler::refuse(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                           Poco::Net::HTTPResponse::HTTPStatus status, const std::string& title, const std::string& text) {
    Data::Message reply;
    const std::string page = ReplyWriter::page(title, text);
    reply.setRawData(page.data(), page.size());
    reply[HTTP_RESPONSE][HTTP_STATUS] = Data::VariantField(static_cast<int>(status));
    reply[HTTP_RESPONSE][HTTP_CONTENT_TYPE] = Data::VariantField("text/html; charset=utf-8");
    // Set before the headers are written, since they tell the client whether the connection stays.
    // Unread body bytes would otherwise be taken for the next request.
    response.setKeepAlive(false);
    ReplyWriter::write(reply, request, response);
    drainAndClose(request);
}

void UploadHandler::refuseWithReply(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                                    Data::Message& reply) {
    Data::VariantRow& row = reply[HTTP_RESPONSE];
    // A refusal must not carry a file, even when the service's reply names one.
    row.removeField(HTTP_SEND_FILE);
    // Without a status of its own the reply counts as 200 with a body and 204 without one, so both
    // become 403 below. A 404 or a redirect from the service stays as it is.
    const int status = row.hasField(HTTP_STATUS) ? row.get(HTTP_STATUS).getInt() : (reply.m_rawData ? 200 : 204);
    // A refusal is no success, whatever status the service gave it.
    if (status >= 200 && status < 300) row[HTTP_STATUS] = Data::VariantField(static_cast<int>(Poco::Net::HTTPResponse::HTTP_FORBIDDEN));
    response.setKeepAlive(false);
    ReplyWriter::write(reply, request, response);
    drainAndClose(request);
}

void UploadHandler::reportStored(const boost::shared_ptr<Data::Message>& approval, const std::shared_ptr<DeliverySequence>& notices,
                                 const std::string& path, long long size) {
    // Starts from the approval request, so the service gets the fields it approved together with
    // the path and size added here.
    boost::shared_ptr<Data::Message> notice(new Data::Message(*approval));
    notice->m_operation = FINISH_UPLOAD;
    notice->m_sequence = notices;
    Data::VariantRow& row = (*notice)[HTTP_REQUEST];
    row["UPLOADFILEPATH"] = Data::VariantField(path);
    row["UPLOADFILESIZE"] = Data::VariantField(size);
    (*notice)[SYNC_PROXY_SERVICE][SYNC_TOKEN] =
        Data::VariantField(Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
    m_context.dispatcher->postMessage(notice);
}

void UploadHandler::serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                          const RequestBuilder::Target& target, bool keepAlive) {
    // A Content-Type that cannot be parsed leaves this default, which fails the multipart test
    // below and is answered with 415.
    Poco::Net::MediaType type("application/octet-stream");
    try {
        type = Poco::Net::MediaType(request.getContentType());
    } catch (Poco::Exception&) {
    }
    if (target.operation != UPLOAD_OPERATION || !type.matches("multipart", "form-data")) {
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_UNSUPPORTEDMEDIATYPE, "Unsupported Media Type",
               "Only uploads take a multipart body.");
        return;
    }
    if (RequestBuilder::isCrossSite(request)) {
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "Forbidden", "Another site's page cannot upload here.");
        return;
    }
    const long long maxBytes = ServerSettings::maxUploadBytes();
    // Turns down a declared length early, before the service is asked. A chunked body declares
    // none, so for it the same limit is left to the scanner.
    if (request.hasContentLength() && request.getContentLength64() > maxBytes) {
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE, "Payload Too Large",
               "The upload is larger than this server accepts.");
        return;
    }
    const std::string boundary = type.hasParameter("boundary") ? type.getParameter("boundary") : std::string();
    // RFC 2046 allows a boundary at most 70 characters.
    if (boundary.empty() || boundary.size() > 70) {
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Bad Request", "The upload names no boundary.");
        return;
    }

    // The approval comes before any byte of the body is read or asked for.
    RequestBuilder::Target approvalTarget = target;
    // Only the copy is renamed; the service sees START_UPLOAD where the client's address said
    // "upload".
    approvalTarget.operation = START_UPLOAD;
    RequestBuilder builder(*m_context.credentials);
    boost::shared_ptr<Data::Message> approval = builder.build(request, approvalTarget);
    SyncProxyService::Outcome outcome = SyncProxyService::TIMED_OUT;
    boost::shared_ptr<Data::Message> reply = WebRequestHandler::exchange(m_context, request, approval, outcome);
    // Nobody is left to read an answer, so none is written. This must come before the test for an
    // empty reply, which would otherwise treat it as a service that did not answer.
    if (outcome == SyncProxyService::CLIENT_GONE) {
        response.setKeepAlive(false);
        return;
    }
    // A timeout and a cancelled wait both end here.
    if (!reply) {
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Not Found", "The service did not answer.");
        return;
    }
    const Data::VariantRow& verdict = (*reply)[HTTP_RESPONSE];
    const std::string folder = verdict.get("DIRNAME").getString();
    // Approval needs both ALLOW 1 and a folder. An ALLOW of 1 with an empty DIRNAME is handled as
    // a refusal, and its status of 200 would go out as 403.
    if (verdict.get("ALLOW").getInt() != 1 || folder.empty()) {
        refuseWithReply(request, response, *reply);
        return;
    }
    // The folder as the service opened it for its check, when it sends it: never by its name again.
    const Util::OpenedFile::Ptr opened = reply->m_openedFile && reply->m_openedFile->isFolder() ? reply->m_openedFile : nullptr;
    // Holds -1 when the service sent its own open folder, so this closes only a handle opened
    // here. Both owners live until serve() returns, as UploadFile needs the folder open.
    Util::FileDescriptor ownHandle(opened ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int folderHandle = opened ? opened->descriptor() : ownHandle.get();
    // The path check applies only to a folder opened here by name; one sent by the service is used
    // through its handle.
    if (folderHandle < 0 || (!opened && !Util::isAllowedPath(folder, true, true))) {
        logger().warning("Refused an upload into " + folder + ": no folder the server may write");
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "Forbidden", "The upload's folder cannot be written.");
        return;
    }
    // The most the files of this request may hold together; none when the service sets no limit.
    const long long room = verdict.hasField("MAXUPLOADSIZE") ? std::max(0LL, verdict.get("MAXUPLOADSIZE").getInt64()) : -1;
    std::string folderPrefix;
    Util::addEndingSeparator(folder, folderPrefix);

    // A client that sent "Expect: 100-continue" may hold its body back until this goes out, so it
    // must come before the first read.
    if (request.getExpectContinue()) response.sendContinue();
    const std::shared_ptr<DeliverySequence> notices = std::make_shared<DeliverySequence>();
    try {
        MultipartScanner scanner(request.stream(), boundary, MAX_PART_HEADER_BYTES, maxBytes);
        long long fileBytes = 0;
        Poco::Net::MessageHeader headers;
        const char* data = nullptr;
        while (scanner.nextPart(headers)) {
            std::string name;
            // Text fields carry nothing the upload needs.
            if (!MultipartScanner::fileName(headers, name)) continue;
            if (name.empty()) {
                // What a browser sends for a file field left empty; bytes need a name.
                if (scanner.read(data) > 0) throw Refusal{Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Bad Request", "A file has no name."};
                continue;
            }
            if (!isAcceptableName(name))
                throw Refusal{Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Bad Request", "A file name cannot be used here."};
            // Lives for one turn of the loop: a throw before store() succeeds destroys it and
            // removes the partial file.
            UploadFile file(folderHandle, folder);
            for (std::size_t got = scanner.read(data); got > 0; got = scanner.read(data)) {
                fileBytes += static_cast<long long>(got);
                // The count runs over all files of the request and is checked before the write.
                // With room for 100 bytes and a first file of 60, the second is refused at the
                // chunk that takes it past 40. A room of 0 refuses the first byte, and -1 means no
                // limit.
                if (room >= 0 && fileBytes > room)
                    throw Refusal{Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE, "Payload Too Large",
                                  "The files are larger than the room left for them."};
                file.write(data, got);
            }
            // A taken name shows only here, after the file's bytes have been read, because the
            // naming itself is the test. Checking earlier would leave time for another upload to
            // take the name.
            if (file.store(name) == UploadFile::NAME_TAKEN)
                throw Refusal{Poco::Net::HTTPResponse::HTTP_CONFLICT, "Conflict", "A file of that name is there already."};
            // Sent for each file as soon as it is stored, not at the end: when a later part fails,
            // the earlier files stay in the folder and the service already knows of them.
            reportStored(approval, notices, folderPrefix + name, file.size());
        }
    } catch (Refusal& refusal) {
        refuse(request, response, refusal.status, refusal.title, refusal.text);
        return;
    } catch (BodyTooLargeException&) {
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE, "Payload Too Large",
               "The upload is larger than this server accepts.");
        return;
    } catch (CutBodyException& e) {
        const ConnectionSocket* socket = ConnectionSocket::of(request);
        // A body cut by the receive deadline is the server's doing and gets 408; one the client
        // broke off gets 400.
        if (socket && socket->receiveExpired()) {
            logger().information("An upload into " + folder + " came too slowly");
            refuse(request, response, Poco::Net::HTTPResponse::HTTP_REQUEST_TIMEOUT, "Request Timeout", "The upload came too slowly.");
            return;
        }
        logger().information("An upload into " + folder + " ended early: " + e.message());
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Bad Request", "The upload was cut short.");
        return;
    } catch (MalformedBodyException&) {
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Bad Request", "The upload cannot be read.");
        return;
    } catch (Nerova::Exception& e) {
        // Storage errors from UploadFile arrive here, such as a full disk during write(). The log
        // gets the system's reason, the client only a general page.
        logger().error("An upload into " + folder + " failed: " + e.message());
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_INSUFFICIENT_STORAGE, "Insufficient Storage",
               "The file could not be stored.");
        return;
    }
    // The files came whole, but a chunked body that ends before its last chunk is no request
    // its client finished.
    const ConnectionSocket* socket = ConnectionSocket::of(request);
    if (request.getChunkedTransferEncoding() && (request.stream().bad() || (socket && socket->inputEnded()))) {
        refuse(request, response, Poco::Net::HTTPResponse::HTTP_BAD_REQUEST, "Bad Request", "The upload was cut short.");
        return;
    }
    Data::VariantRow& answer = (*reply)[HTTP_RESPONSE];
    // The approval's own page is the answer, so a file named in it must not be sent in its place.
    answer.removeField(HTTP_SEND_FILE);
    // Here the body has been read to its end, so the caller's choice can stand, unlike on the
    // refusal paths.
    response.setKeepAlive(keepAlive);
    ReplyWriter::write(*reply, request, response);
}

} // namespace System
} // namespace Nerova
