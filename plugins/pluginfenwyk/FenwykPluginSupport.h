/*
 * Aliases and small inline helpers with which the plug-in's sources read fields from a message and
 * put a body or a token into one. The reading helpers test for a row before they index it, so a
 * request stays as it came, while copyToken indexes its target directly and so creates the row
 * there. Nothing is kept here between calls: logger and translations are looked up each time.
 */
#pragma once

// Helpers shared by the sources of the share plug-in object.

#include "common/Constants.h"
#include "common/OpProcessor.h"

#include "pluginfenwyk/FenwykPlugin.h"

#include "morvath/message/Message.h"
#include "morvath/message/VariantField.h"
#include "morvath/runtime/PoManager.h"
#include "morvath/util/HTTP.h"

#include <Poco/Logger.h>

#include <boost/shared_ptr.hpp>

#include <string>
#include <utility>

namespace Nerova {
namespace Fenwyk {
namespace detail {

using Nerova::Data::AuthKey;
using Nerova::Data::Message;
using Nerova::Data::VariantField;
using MessagePtr = boost::shared_ptr<Message>;
using Handler = Nerova::Util::OpProcessor<FenwykPlugin>::Handler;

const char* const TRANSLATIONS_ARCHIVE = "translations.zip";
const char* const RESOURCE_ARCHIVE = "resource.zip";
const char* const FENWYK_TIMER = "FENWYK_TIMER";

inline Poco::Logger& logger() { return Poco::Logger::get("Fenwyk"); }

inline std::string tr(const std::string& text) { return Nerova::PoManager()->getTranslation(text); }

inline void setBody(MessagePtr& msg, const std::string& body) { msg->setRawData(body.data(), body.size()); }
// Picked for temporaries and moved strings: the text is handed on to a new RawData, so the caller
// must not count on its content afterwards.
inline void setBody(MessagePtr& msg, std::string&& body) { msg->m_rawData.reset(new Nerova::Data::RawData(std::move(body))); }

// Reads a request without adding rows to it.
inline bool hasField(const MessagePtr& msg, const std::string& row, const std::string& field) {
    return msg->hasRow(row) && (*msg)[row].hasField(field);
}

inline std::string fieldText(const MessagePtr& msg, const std::string& row, const std::string& field) {
    // A missing row reads as an empty string; use hasField where absent and empty must be told
    // apart.
    return msg->hasRow(row) ? (*msg)[row].get(field).getString() : std::string();
}

// A file the share pages show as a picture, by its name's content type.
inline bool isPicture(const std::string& name) {
    // Goes by the name alone; the file is not opened.
    const std::string type = Nerova::Util::HTTP::getHTTPContentType(name);
    return type == "image/jpeg" || type == "image/png" || type == "image/raw";
}

// If the source has no token, the target still gets the field, holding an empty string.
inline void copyToken(const MessagePtr& from, MessagePtr& to) {
    (*to)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = VariantField(fieldText(from, SYNC_PROXY_SERVICE, SYNC_TOKEN));
}

} // namespace detail
} // namespace Fenwyk
} // namespace Nerova
