/*
 * Turns the end of a request into a message for the service concerned. Both public methods end in
 * post(), which fills in the token and the core's authentication and hands the message to the
 * dispatcher; a std::exception on the way is logged and goes no further.
 */
#include "morvath/http/RequestNotices.h"

#include "morvath/message/MessageDispatcher.h"
#include "morvath/message/MessageUtil.h"

#include "common/Constants.h"

#include <Poco/Logger.h>

#include <exception>

namespace Nerova {
namespace System {

namespace {

void post(MessageDispatcher* dispatcher, const std::string& service, const std::string& operation, const std::string& token) {
    // With no dispatcher or no service name there is nobody to tell, so callers may pass either
    // without checking first.
    if (!dispatcher || service.empty()) return;
    try {
        boost::shared_ptr<Data::Message> notice = Util::MessageUtil::createNewMessage(service, operation);
        notice->m_fromService = SVC_COREHTTPSERVICE;
        (*notice)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = Data::VariantField(token);
        notice->m_authKey.m_authSource = Data::AuthKey::SOURCE_LISTENER;
        notice->m_authKey.m_authRole = Data::AuthKey::ROLE_OWNER;
        notice->m_authKey.m_authLocation = Data::AuthKey::LOCATION_SERVER;
        dispatcher->postMessage(notice);
    } catch (std::exception& e) {
        Poco::Logger::get("HTTP").error("Cannot send \"" + operation + "\" to \"" + service + "\": " + e.what());
    }
}

} // namespace

void RequestNotices::transferEnded(MessageDispatcher* dispatcher, const Data::Message& reply) {
    // Read without adding rows: the reply may be in use on another thread.
    const Data::Message::Rows& rows = reply.rows();
    const auto response = rows.find(HTTP_RESPONSE);
    if (response == rows.end() || response->second.get(HTTP_SEND_FILE).getString().empty()) return;
    const auto sync = rows.find(SYNC_PROXY_SERVICE);
    // A reply without a sync row still gives a notice, with an empty token; one that names no
    // service to tell ends in post().
    post(dispatcher, response->second.get("SEND_FILE_COMPLETE_SERVICE").getString(), "SEND_FILE_COMPLETE",
         sync == rows.end() ? std::string() : sync->second.get(SYNC_TOKEN).getString());
}

void RequestNotices::requestCancelled(MessageDispatcher* dispatcher, const std::string& service, const std::string& token) {
    post(dispatcher, service, SYNC_CANCELSYNC, token);
}

} // namespace System
} // namespace Nerova
