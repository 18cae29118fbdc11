// Reading a request's query and body as forms.
#include "pluginfenwyk/service/RequestForms.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include <climits>
#include <cstdlib>

namespace Nerova {
namespace Fenwyk {

void readForm(const std::string& text, Poco::Net::HTMLForm& form) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + text);
    form.load(request);
}

void readQueryForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) {
    // Read without operator[], which would add the row to a request that has none.
    auto row = msg->rows().find("HTTPRequest");
    readForm(row == msg->rows().end() ? std::string() : row->second.get("HTTPRequest").getString(), form);
}

void readBodyForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) {
    std::string body;
    if (msg->m_rawData) body.assign(msg->m_rawData->getRawData(), static_cast<std::size_t>(msg->m_rawData->getTotalBytes()));
    readForm(body, form);
}

bool tryReadQueryForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) {
    try {
        readQueryForm(msg, form);
        return true;
    } catch (Poco::Exception&) {
        return false;
    }
}

bool tryReadBodyForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) {
    try {
        readBodyForm(msg, form);
        return true;
    } catch (Poco::Exception&) {
        return false;
    }
}

int readInteger(const std::string& text) {
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

} // namespace Fenwyk
} // namespace Nerova
