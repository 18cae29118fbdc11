// The owner's share links by e-mail, history, page settings and status.
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include "pluginfenwyk/FenwykPlugin.h"
#include "pluginfenwyk/FenwykPluginSupport.h"
#include "pluginfenwyk/FenwykVersion.h"
#include "pluginfenwyk/service/RequestForms.h"

#include "morvath/runtime/EmailManager.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/NetUtil.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/data/ShortURLManager.h"
#include "morvath/util/StringUtil.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/URI.h>

namespace Nerova {
namespace Fenwyk {

using namespace detail;

namespace {

// The reason is put in unescaped: callers pass fixed text, or encode it first as is done with the
// mail server's error.
std::string emailRefusal(const std::string& reason) {
    return "<emailstatus><status>0</status><reason>" + reason + "</reason></emailstatus>";
}

// Checks the owner's mail form and sends the share's link; a missing field throws.
std::string sendShareEmail(const Poco::Net::HTMLForm& form) {
    // Each form.get without a default throws when its field is missing, and the decoding throws on
    // a "%" that starts no valid escape. Neither is caught here: onSendShareToEmail logs it and
    // answers status 0 without a reason.
    std::string message;
    Poco::URI::decode(form.get("message"), message);
    const std::string from = form.get("from");
    // The name is later written into the subject and the mail's markup without encoding, so it
    // relies on this test coming first.
    if (!Nerova::Util::isAlphaSpace(from)) return emailRefusal("Only letters [A-z] and Space are allowed in Your Name Field");
    // The value is not used; the call is there to throw when the field is missing.
    form.get("sharename");
    const std::string to = form.get("toemailid");
    if (!Nerova::Util::isEmailID(to)) return emailRefusal("Invalid Email ID");
    const std::string replyTo = form.get("replyto");
    if (!Nerova::Util::isEmailID(replyTo)) return emailRefusal("From Email ID is invalid");
    std::string url;
    Poco::URI::decode(form.get("url"), url);
    // A user id is asked for only when the share is not public: with publicshare "true" the right
    // side is not evaluated, and a missing userid then does no harm.
    if (form.get("publicshare") != "true" && !Nerova::Util::isNumeric(form.get("userid")))
        return emailRefusal("Invalid User ID");

    // A name of 20 letters is cut to its first 15 and "..."; one of exactly 15 stays whole.
    // Counting bytes is enough because the name has passed the letters and spaces test.
    const std::string subject = (from.size() > 15 ? from.substr(0, 15) + "..." : from) + " has shared files with you";
    // The link and the message come from the browser: neither may change the mail's markup.
    const std::string link = Util::encodeXML(url);
    std::string html = "<p>" + from + " has shared some files for you through " + getProductName() + " at: " + "<br/><br/>";
    html += "<b><a href=\"" + link + "\">" + link + "</a></b>" + "<br/><br/>";
    html += from + " has also sent the following message: <br/><br/>" + Util::encodeXML(message) + "<br/><br/></p>";

    // Reported as it stands when sending fails without putting a text of its own into error.
    std::string error = "Failed to send email via server";
    if (Nerova::API::EmailManager::sendHTMLEmail(from, to, subject, html, replyTo, error))
        return "<emailstatus><status>1</status><reason></reason></emailstatus>";
    // Mail servers answer with addresses in angle brackets.
    return emailRefusal(Util::encodeXML(error));
}

} // namespace

// The answer starts as a bare failure and is replaced only when sendShareEmail returns, so the
// browser gets status 0 with a reason for a refused field and without one for an exception.
void FenwykPlugin::onSendShareToEmail(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer = "<emailstatus><status>0</status></emailstatus>";
    try {
        Poco::Net::HTMLForm form;
        readBodyForm(msg, form);
        answer = sendShareEmail(form);
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
    }
    sendSyncResponse(msg, answer);
}

// An empty answer stands for every failure: an unreadable query, no sharename, or a name the store
// does not know. Only the exceptions are logged.
void FenwykPlugin::onGetURLForEmail(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer;
    try {
        Poco::Net::HTMLForm form;
        readQueryForm(msg, form);
        boost::shared_ptr<Fenwyk> share = m_db->getShareByName(Nerova::Util::trim(form.get("sharename")));
        if (share) answer = share->getURL(false);
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
    }
    sendSyncResponse(msg, answer);
}

// Builds a link for the local network from this machine's private address, the scheme and the port
// of the profile. A public share gets a short link that leads straight to its folder, any other
// share the "#guest" entry. The answer stays empty when the share is not found.
void FenwykPlugin::onGetPrivateURLForEmail(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer;
    try {
        Poco::Net::HTMLForm form;
        readQueryForm(msg, form);
        std::string address;
        if (!Nerova::Util::getPrivateIPAddress(address, false)) {
            logger().error("Unable to get Private IP Address of this peer");
            // The loopback address keeps the link well formed, but such a link opens only on this
            // machine.
            address = "127.0.0.1";
        }
        std::string link = std::string(Nerova::API::ProfileManager::isHTTPS() ? "https://" : "http://") + address + ":" +
                           std::to_string(Nerova::API::ProfileManager::getHTTPPort());
        boost::shared_ptr<Fenwyk> share = m_db->getShareByName(Nerova::Util::trim(form.get("sharename")));
        if (share) {
            if (!share->isPublic()) {
                link += "#guest";
            } else {
                std::string key;
                // The manager hands back the key through its second argument, and the link needs
                // it: the call must come before the key is appended.
                Nerova::ShortURLManager()->addShortURL(share->folderLinkTarget(), key);
                link += "/url" + key;
            }
            // The answer is filled only here, once the link is complete, so an exception on the
            // way never sends half a link.
            Poco::URI::encode(link, "", answer);
        }
    } catch (Poco::Exception& e) {
        logger().error(e.displayText());
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onGetHistory(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    // Also the answer to a query that is no form.
    const std::string none = "<histories><meta></meta></histories>";
    std::string answer = none;
    Poco::Net::HTMLForm form;
    if (tryReadQueryForm(msg, form)) {
        try {
            // offset, max and shareid are required, and a missing one ends in the empty history
            // below. Only filter may be left out, which passes an empty text to the store.
            // Exceptions other than Poco::NotFoundException are not caught here.
            const int offset = readInteger(form.get("offset"));
            const int max = readInteger(form.get("max"));
            const int shareId = readInteger(form.get("shareid"));
            const std::string filter = form.has("filter") ? form.get("filter") : std::string();
            answer = m_db->getHistoryXML(offset, max, shareId, filter);
        } catch (Poco::NotFoundException&) {
            answer = none;
        }
    }
    sendSyncResponse(msg, answer);
}

void FenwykPlugin::onClearHistory(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("clearhistory", m_db->clearHistory(), ""));
}

// Despite its name, the ENABLED key holds the header text itself and not a flag. onSetCustomHeader
// writes the same section and key, so the two must change together.
void FenwykPlugin::onGetCustomHeader(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    // The owner may store any text; it must not change the answer's markup.
    const std::string header = m_db->getConfigValue("CUSTOMHEADER", "ENABLED", "DEFAULT_IMAGE");
    sendSyncResponse(msg, "<configitems><configitem><customheader>" + Util::encodeXML(header) +
                              "</customheader></configitem></configitems>");
}

void FenwykPlugin::onSetCustomHeader(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    Poco::Net::HTMLForm form;
    // A query that is no form stores nothing and says so.
    bool ok = tryReadQueryForm(msg, form);
    try {
        // form.get runs before the assignment: when the parameter is missing, ok keeps the true
        // from reading the query, and the answer carries that.
        if (ok) ok = m_db->setConfigValue("CUSTOMHEADER", "ENABLED", form.get("customheader"));
    } catch (Poco::NotFoundException&) {
        // Without the parameter nothing is stored.
    }
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("setcustomheader", ok, ""));
}

// Shown unless switched off: a value that was never stored falls back to DEFAULT_1, and a stored
// value other than DEFAULT_1 counts as off.
void FenwykPlugin::onShowGS(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    const bool show = m_db->getConfigValue("fenwyk", "showgs", DEFAULT_1) == DEFAULT_1;
    sendSyncResponse(msg, Nerova::Util::HTTP::getXMLResult("showgs", show, ""));
}

// The failure answer is prepared first, so a missing parameter or an unreadable query reports
// false and leaves the setting alone.
void FenwykPlugin::onSetShowGS(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    std::string answer = Nerova::Util::HTTP::getXMLResult("setshowgs", false, "");
    try {
        Poco::Net::HTMLForm form;
        readQueryForm(msg, form);
        const int show = readInteger(form.get("show"));
        // Only 0 switches it off; 1, 5 and -1 are all stored as DEFAULT_1, the one value onShowGS
        // takes as on.
        const bool ok = m_db->setConfigValue("fenwyk", "showgs", show == 0 ? DEFAULT_0 : DEFAULT_1);
        answer = Nerova::Util::HTTP::getXMLResult("setshowgs", ok, "");
    } catch (Poco::Exception& e) {
        logger().error("onSetShowGS - Caught unhandled Poco exception [" + e.message() + "]");
    }
    sendSyncResponse(msg, answer);
}

// The version is the constant built into the plug-in, so this answers without asking the store.
void FenwykPlugin::onGetStatus(const void*, MessagePtr& msg) {
    if (!checkOwner(msg)) return;
    sendSyncResponse(msg, std::string("<systemstatus><status><version>") + FENWYK_VERSION +
                              "</version></status></systemstatus>");
}

} // namespace Fenwyk
} // namespace Nerova
