/*
 * Builds messages for other code to send, each returned in an owning shared pointer. The two timer
 * builders go through createNewMessage for the target and operation, then put their parameters in
 * one row; an HTTP answer is written into a reply that the caller already holds.
 */
#include "morvath/message/MessageUtil.h"

#include "common/Constants.h"

namespace Nerova {
namespace Util {

boost::shared_ptr<Data::Message> MessageUtil::createNewMessage(const std::string& toService, const std::string& operation) {
    return boost::shared_ptr<Data::Message>(new Data::Message(toService, operation));
}

void MessageUtil::addHTTPResponse(boost::shared_ptr<Data::Message>& reply, int status, const std::string& contentType) {
    // The row is taken by reference, so the two writes below land in the message itself and not in
    // a copy.
    Data::VariantRow& row = (*reply)["HTTPResponse"];
    row["Status"] = Data::VariantField(status);
    row["Content-Type"] = Data::VariantField(contentType);
}

boost::shared_ptr<Data::Message> MessageUtil::createNewTimerStartMessage(const std::string& service, const std::string& tag,
                                                                         long intervalMs, int repeats) {
    boost::shared_ptr<Data::Message> msg = createNewMessage(SVC_TIMER_SERVICE, TIMER_START);
    // The service that wants the ticks is named twice, as the sender and again in the row.
    msg->m_fromService = service;
    Data::VariantRow& row = (*msg)[TIMER_SERVICE];
    row[TIMER_SERVICE_2] = Data::VariantField(service);
    row[TIMER_TAG] = Data::VariantField(tag);
    // The interval is stored as an INT64 field, the repeats as INT.
    row[TIMER_INTERVAL] = Data::VariantField(static_cast<long long>(intervalMs));
    row[TIMER_NUM_REPEATS] = Data::VariantField(repeats);
    return msg;
}

boost::shared_ptr<Data::Message> MessageUtil::createNewTimerStopMessage(const std::string& service, const std::string& tag) {
    boost::shared_ptr<Data::Message> msg = createNewMessage(SVC_TIMER_SERVICE, TIMER_STOP);
    msg->m_fromService = service;
    Data::VariantRow& row = (*msg)[TIMER_SERVICE];
    row[TIMER_SERVICE_2] = Data::VariantField(service);
    row[TIMER_TAG] = Data::VariantField(tag);
    return msg;
}

} // namespace Util
} // namespace Nerova
