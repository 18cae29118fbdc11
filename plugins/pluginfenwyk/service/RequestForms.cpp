// Reading a request's query and body as forms.
#include "pluginfenwyk/service/RequestForms.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include <climits>
#include <cstdlib>

namespace Nerova {
namespace Fenwyk {

namespace {

// Turns the query string or the body of a request into a form. Both texts go through readForm, so
// they are decoded by the same rules, and the try variants turn a Poco exception from it into
// false. readInteger reads a number from a text without failing.
std::string queryText(const boost::shared_ptr<Data::Message>& msg) {
    // Read without operator[], which would add the row to a request that has none.
    auto row = msg->rows().find("HTTPRequest");
    return row == msg->rows().end() ? std::string() : row->second.get("HTTPRequest").getString();
}

std::string bodyText(const boost::shared_ptr<Data::Message>& msg) {
    if (!msg->m_rawData) return std::string();
    return std::string(msg->m_rawData->getRawData(), static_cast<std::size_t>(msg->m_rawData->getTotalBytes()));
}

bool tryReadForm(const std::string& text, Poco::Net::HTMLForm& form) {
    try {
        readForm(text, form);
        return true;
    } catch (Poco::Exception&) {
        return false;
    }
}

} // namespace

void readForm(const std::string& text, Poco::Net::HTMLForm& form) {
    // A GET request makes HTMLForm take its fields from the URI, so a body is read without a
    // stream: "a=1&b=2" becomes "/form?a=1&b=2" and gives the fields a and b.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/form?" + text);
    form.load(request);
}

void readQueryForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) { readForm(queryText(msg), form); }

void readBodyForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) { readForm(bodyText(msg), form); }

bool tryReadQueryForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) {
    return tryReadForm(queryText(msg), form);
}

bool tryReadBodyForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form) {
    return tryReadForm(bodyText(msg), form);
}

int readInteger(const std::string& text) {
    // strtoll itself stops at the 64-bit limits, so longer digit strings are clamped too:
    // "5000000000" and a number of thirty digits both give INT_MAX.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

} // namespace Fenwyk
} // namespace Nerova
