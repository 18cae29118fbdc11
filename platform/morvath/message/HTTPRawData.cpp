// The HTTP helper that needs messages: a reply whose body is given bytes.
#include "morvath/util/HTTP.h"

#include "morvath/message/Message.h"
#include "morvath/message/MessageUtil.h"

namespace Nerova {
namespace Util {

void HTTP::loadRawData(boost::shared_ptr<Data::Message>& reply, const boost::shared_ptr<Data::RawData>& data,
                       const std::string& contentType) {
    reply->m_rawData = data;
    MessageUtil::addHTTPResponse(reply, 200, contentType);
}

} // namespace Util
} // namespace Nerova
