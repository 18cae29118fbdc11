/*
 * Creates messages addressed to a service and operation, and fills in the row that turns a reply
 * into an HTTP answer.
 */
#include "morvath/MessageUtil.h"

namespace Nerova {
namespace Util {

boost::shared_ptr<Data::Message> MessageUtil::createNewMessage(const std::string& toService, const std::string& operation) {
    return boost::shared_ptr<Data::Message>(new Data::Message(toService, operation));
}

void MessageUtil::addHTTPResponse(boost::shared_ptr<Data::Message>& reply, int status, const std::string& contentType) {
    // The row is held by reference, so both fields land in the message itself.
    Data::VariantRow& row = (*reply)["HTTPResponse"];
    row["Status"] = Data::VariantField(status);
    row["Content-Type"] = Data::VariantField(contentType);
}

} // namespace Util
} // namespace Nerova
