/*
 * Answers guests' requests for files and images that arrive as messages. onMessage() checks the
 * guest stamp before it looks at the operation, then builds an answer or hands the request to an
 * image method. The answers built here go through reply(), which gives them the request's token,
 * the only link back to the HTTP request waiting in SyncProxyService.
 */
#include "morvath/http/UserManager.h"

#include "morvath/http/ReplyWriter.h"
#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"

#include "common/Constants.h"

#include <Poco/Logger.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Path.h>

namespace Nerova {
namespace System {

std::string UserManager::queryValue(Data::Message& msg, const std::string& name) {
    // Puts the query into a made-up GET request so that Poco's form parser splits and decodes it:
    // "filepath=a%20b" gives "a b". A missing field gives an empty string.
    Poco::Net::HTTPRequest request("GET", "/form?" + msg[HTTP_REQUEST].get(HTTP_REQUEST_2).getString());
    Poco::Net::HTMLForm form(request);
    return form.get(name, "");
}

UserManager::UserManager() : InternalService(SVC_USER_MANAGER, "Cannot register the user manager") {}

UserManager::~UserManager() { stop(); }

void UserManager::reply(boost::shared_ptr<Data::Message>& request, boost::shared_ptr<Data::Message> answer) {
    answer->m_fromService = name();
    (*answer)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = (*request)[SYNC_PROXY_SERVICE].get(SYNC_TOKEN);
    MessageDispatcher* dispatcher = nullptr;
    {
        // The lock covers only the reading of the pointer. Posting may deliver the answer on this
        // same thread, so it happens after the lock is released. Without a dispatcher the answer
        // is dropped.
        Poco::FastMutex::ScopedLock lock(m_mutex);
        dispatcher = m_dispatcher;
    }
    if (dispatcher) dispatcher->postMessage(answer);
}

void UserManager::replyPage(boost::shared_ptr<Data::Message>& request, int status, const std::string& text) {
    boost::shared_ptr<Data::Message> answer = Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
    // The text goes into the page unescaped, so callers must pass text that is valid HTML as it
    // stands.
    const std::string page = "<html><head><title>" + text + "</title></head><body><h2>" + text + "</h2></body></html>";
    answer->setRawData(page.data(), page.size());
    Util::MessageUtil::addHTTPResponse(answer, status, "text/html; charset=utf-8");
    reply(request, answer);
}

void UserManager::onMessage(const void*, boost::shared_ptr<Data::Message>& msg) {
    try {
        // Only the share plug-in writes the stamp; the HTTP layer never builds it from a request.
        if (!msg->hasRow("GUESTACCESS") || (*msg)["GUESTACCESS"].get("ALLOW").getInt() != 1) {
            logger().warning("Refused \"" + msg->m_operation + "\" from \"" + msg->m_fromService + "\": not allowed for a guest");
            replyPage(msg, 403, "Access denied");
            return;
        }
        if (msg->m_operation == "downloadfile") {
            // The stamp approves a share's path; what the core serves must still be servable, and
            // is sent from the one open that was checked.
            int error = 0;
            Util::OpenedFile::Ptr file = requestedItem(*msg, queryValue(*msg, "filepath"), Util::OpenedFile::REGULAR_FILE, error);
            if (!file) {
                logger().warning("Refused \"downloadfile\" of a path that is no file the server may send");
                replyPage(msg, 403, "Access denied");
                return;
            }
            // Taken from the opened file and not from the query, so that the content type and the
            // offered name describe what is really sent.
            const std::string& path = file->path();
            boost::shared_ptr<Data::Message> answer = Util::MessageUtil::createNewMessage(SVC_SYNC_PROXY_SERVICE, SYNC);
            // The answer carries the open file along, so the sender need not open the path again.
            answer->m_openedFile = file;
            Data::VariantRow& row = (*answer)[HTTP_RESPONSE];
            row[HTTP_SEND_FILE] = Data::VariantField(path);
            row[HTTP_CONTENT_TYPE] = Data::VariantField(Util::HTTP::getHTTPContentType(path));
            // Only the last part of the path is offered as the download's name; the folders above
            // it are not shown.
            const std::string fileName = ReplyWriter::quoted(Poco::Path(path).getFileName());
            row[HTTP_CONTENT_DISPOSITION] = Data::VariantField("attachment; filename=\"" + fileName + "\"");
            reply(msg, answer);
            return;
        }
        if (msg->m_operation == "getfsthumbimage" || msg->m_operation == "getfsslideimage") {
            serveImage(msg, msg->m_operation == "getfsthumbimage");
            return;
        }
        if (msg->m_operation == "getfolder.jpg") {
            serveFolderImage(msg);
            return;
        }
        // An unknown operation is answered too, since the waiting request would otherwise run into
        // its timeout.
        replyPage(msg, 501, "Not available in this server");
    } catch (Poco::Exception& e) {
        // Poco's exceptions derive from std::exception, so they are caught first to log their
        // fuller displayText(). Both handlers still answer, with a page that gives no details.
        logger().error("\"" + msg->m_operation + "\" failed: " + e.displayText());
        replyPage(msg, 500, "Internal error");
    } catch (std::exception& e) {
        logger().error("\"" + msg->m_operation + "\" failed: " + e.what());
        replyPage(msg, 500, "Internal error");
    }
}

} // namespace System
} // namespace Nerova
