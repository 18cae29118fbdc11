#pragma once

#include "morvath/Api.h"
#include "morvath/message/AuthKey.h"
#include "morvath/message/RawData.h"
#include "morvath/message/VariantRow.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <memory>
#include <string>

namespace Nerova {
namespace System {
class DeliverySequence;
} // namespace System
namespace Util {
class OpenedFile;
} // namespace Util

namespace Data {

// A message between the core and a service: an operation, named rows of fields, a body and
// the sender's authentication. Always held by boost::shared_ptr.
class MORVATH_API Message {
public:
    using Rows = std::map<std::string, VariantRow>;

    Message();
    Message(const std::string& toService, const std::string& operation);

    // Creates the row when absent.
    VariantRow& operator[](const std::string& row);
    bool hasRow(const std::string& row) const;
    const Rows& rows() const { return m_rows; }

    void setRawData(const char* bytes, std::size_t size);

    std::string m_operation;
    std::string m_fromService;
    std::string m_toService;
    boost::shared_ptr<RawData> m_rawData;
    AuthKey m_authKey;
    // The file this message is about, opened and checked once by its sender: a reply that names
    // "SEND_FILE" is answered with it, a stamped request is served from it. Nothing opens its
    // name again, whatever has moved since.
    boost::shared_ptr<const Util::OpenedFile> m_openedFile;
    // Messages that share a sequence are delivered one after another, each queued behind other
    // work when its turn comes (the notices of one request); none: as they come.
    std::shared_ptr<System::DeliverySequence> m_sequence;

private:
    Rows m_rows;
};

using MessagePtr = boost::shared_ptr<Message>;

} // namespace Data
} // namespace Nerova
