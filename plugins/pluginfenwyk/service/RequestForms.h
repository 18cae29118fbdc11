#pragma once

#include "morvath/message/Message.h"

#include <Poco/Net/HTMLForm.h>

#include <boost/shared_ptr.hpp>

#include <string>

namespace Nerova {
namespace Fenwyk {

// The request's query string (row and field "HTTPRequest") read as a URL-encoded form.
// A bad "%" escape throws Poco's syntax exception.
void readQueryForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form);
// The request's body read the same way; no body reads as an empty form.
void readBodyForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form);
// The same, false instead of the exception when the text is no form (a bad "%" escape, too
// many fields), so that the caller can answer its refusal.
bool tryReadQueryForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form);
bool tryReadBodyForm(const boost::shared_ptr<Data::Message>& msg, Poco::Net::HTMLForm& form);
// A form text read as the form of a GET request for "/form?" + text.
void readForm(const std::string& text, Poco::Net::HTMLForm& form);

// Leading white space, an optional sign, then digits up to the first other character; no
// digits reads 0. Clamped to the 32-bit range.
int readInteger(const std::string& text);

} // namespace Fenwyk
} // namespace Nerova
