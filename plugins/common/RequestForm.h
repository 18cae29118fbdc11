#pragma once

#include "morvath/message/Message.h"

#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Common {

// A form text read as a browser's GET request for "/form?" + text would be: names and values
// percent-decoded, "+" a blank. A bad "%" escape throws Poco's syntax exception.
inline void readForm(const std::string& text, Poco::Net::HTMLForm& form) {
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + text);
    form.load(request);
}

// The request's query string (row and field "HTTPRequest"), read without adding the row.
inline void readQueryForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) {
    auto row = msg->rows().find("HTTPRequest");
    readForm(row == msg->rows().end() ? std::string() : row->second.get("HTTPRequest").getString(), form);
}

// The request's body; no body reads as an empty form.
inline void readBodyForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) {
    std::string body;
    if (msg->m_rawData) body.assign(msg->m_rawData->getRawData(), static_cast<std::size_t>(msg->m_rawData->getTotalBytes()));
    readForm(body, form);
}

} // namespace Common
} // namespace Nerova
