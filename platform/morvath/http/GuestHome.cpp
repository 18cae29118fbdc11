/*
 * Answers the server's home addresses by turning a browser's request into an operation of the
 * share plug-in and, for a share list, the XML reply into an HTML page. serve() builds one
 * message, reads the caller's role from it and only then picks the operation. The icon and the
 * login demand go back as the plug-in wrote them, while a list passes through shareNames() and
 * page(), which need no object. Both ways go through ask(), which has dealt with the response
 * itself whenever it returns false, so the caller just returns.
 */
#include "morvath/http/GuestHome.h"

#include "morvath/http/ReplyWriter.h"
#include "morvath/http/RequestBuilder.h"
#include "morvath/util/ServerSettings.h"
#include "morvath/util/StringUtil.h"

#include "common/Constants.h"

#include <Poco/AutoPtr.h>
#include <Poco/DOM/DOMParser.h>
#include <Poco/DOM/Document.h>
#include <Poco/DOM/NodeList.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/URI.h>

namespace Nerova {
namespace System {

namespace {

Poco::Logger& logger() { return Poco::Logger::get("HTTP"); }

const char* const SHARE_SERVICE = "fenwyk";
const char* const SHARE_PAGES = "/app/fenwyk/share/";

// A share's name as one segment of its page's address: the core decodes it back.
std::string pageLink(const std::string& name) {
    // A percent sign in the name must be escaped too, or decoding would take it for the start of
    // an escape: "50% off" becomes "50%25%20off".
    std::string encoded;
    Poco::URI::encode(name, HTTP_SPECIAL_CHARS + "%", encoded);
    return SHARE_PAGES + encoded + "/";
}

std::string html(const std::string& text) { return Util::escapeHTML(text); }

} // namespace

// Only a reference is kept, so the context must outlive this object.
GuestHome::GuestHome(const WebRequestHandler::Context& context) : m_context(context) {}

// The comparison is exact: path has to come without its query, and "/ui/guest/" is not served.
bool GuestHome::serves(const std::string& path) { return path == "/" || path == "/ui/guest/index.html" || path == "/favicon.ico"; }

std::vector<std::string> GuestHome::shareNames(const std::string& xml) {
    std::vector<std::string> names;
    try {
        Poco::XML::DOMParser parser;
        // The parser and getElementsByTagName() hand over ownership, which the AutoPtrs release;
        // the nodes from item() are only borrowed.
        Poco::AutoPtr<Poco::XML::Document> document = parser.parseString(xml);
        Poco::AutoPtr<Poco::XML::NodeList> list = document->getElementsByTagName("sharename");
        for (unsigned long i = 0; i < list->length(); ++i) names.push_back(list->item(i)->innerText());
    } catch (Poco::Exception& e) {
        logger().error("The share list cannot be read: " + e.displayText());
    }
    return names;
}

std::string GuestHome::page(const std::string& heading, const std::string& intro, const std::vector<std::string>& shares) {
    // The frame and the classes of the share pages, under their style sheet.
    std::string out =
        "<!doctype html><html><head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\" />"
        "<title>Nerova Fenwyk</title>"
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"/app/fenwyk/fenwyk.css\" /></head><body>"
        "<div id=\"content_wrapper\"><div id=\"content\"><div id=\"header\">"
        "<a class=\"nerova_fenwyk_logo\" href=\"/\" title=\"Nerova Fenwyk\"><h1>Nerova Fenwyk</h1></a>"
        "<div id=\"header_text\"><ul><li><div class='homeicon'><a href='/ui/guest/index.html' title='Home' "
        "style='padding-top:5px'>Home</a></div></li></ul></div></div><br/><br/>"
        "<div id=\"fenwyk_box\"><div id=\"fyk_header\"><div id=\"location\">" +
        html(heading) + "</div></div><div id=\"fyk_content_wrapper\"><div id=\"fyk_content\"><div>" + intro +
        "<table cellpadding=\"0\" cellspacing=\"0\"><tr><th colspan=\"2\">Share</th></tr>";
    // The link is encoded twice, first as an address and then as HTML, because it stands in an
    // attribute; the visible name is only escaped as HTML.
    for (std::size_t i = 0; i < shares.size(); ++i) {
        out += i == 0 ? "<tr class=\"tbl_first_row\">" : "<tr>";
        out += "<td class=\"folder\">&nbsp;</td><td class=\"tbl_filename\"><a href=\"" + html(pageLink(shares[i])) + "\">" +
               html(shares[i]) + "</a></td></tr>";
    }
    // An unreadable list ends here as well, since shareNames() returns no names for it.
    if (shares.empty()) out += "<tr><td colspan=\"2\">No share is open here yet.</td></tr>";
    out += "</table></div></div></div><div id=\"fyk_footer\">&nbsp;</div></div></div></div></body></html>";
    return out;
}

bool GuestHome::ask(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response,
                    boost::shared_ptr<Data::Message>& msg, boost::shared_ptr<Data::Message>& reply) {
    SyncProxyService::Outcome outcome = SyncProxyService::TIMED_OUT;
    reply = WebRequestHandler::exchange(m_context, request, msg, outcome);
    // Nobody is left to read an answer, so none is sent and the connection is not kept; this has
    // to come before the check for a missing reply, which would send a page.
    if (outcome == SyncProxyService::CLIENT_GONE) {
        response.setKeepAlive(false);
        return false;
    }
    // Every other outcome without a reply, a time-out included, becomes the not-found page.
    if (!reply) {
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Not Found", "The service did not answer.");
        return false;
    }
    return true;
}

void GuestHome::serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response, const std::string& path) {
    // An unset isRoutable counts as no plug-in and is tested before it is called.
    if (!m_context.isRoutable || !m_context.isRoutable(SHARE_SERVICE)) {
        ReplyWriter::sendPage(response, Poco::Net::HTTPResponse::HTTP_NOT_FOUND, "Nerova",
                              "The owner's web interface is not part of this server. The plug-ins answer under /app/.");
        return;
    }
    RequestBuilder::Target target;
    target.service = SHARE_SERVICE;
    target.rawPath = path;
    target.rawQuery = "";
    RequestBuilder builder(*m_context.credentials);
    boost::shared_ptr<Data::Message> msg = builder.build(request, target);
    const int role = msg->m_authKey.m_authRole;
    boost::shared_ptr<Data::Message> reply;

    // The icon and the login demand are the share plug-in's own answers.
    if (path == "/favicon.ico" || role < Data::AuthKey::ROLE_GUEST) {
        // The path is tested first, so the icon is fetched for any role, the owner's too.
        msg->m_operation = path == "/favicon.ico" ? "favicon.ico" : "force_auth.gif";
        // Credentials that named nobody are asked for again.
        (*msg)[HTTP_REQUEST].removeField(HTTP_CRED_INFO);
        if (ask(request, response, msg, reply)) ReplyWriter::write(*reply, request, response);
        return;
    }

    // Roles are compared by rank: those below guest have returned above, so whoever is not at
    // least owner here gets the guest list.
    const bool owner = role >= Data::AuthKey::ROLE_OWNER;
    msg->m_operation = owner ? "getshares" : "getguestshares";
    if (!ask(request, response, msg, reply)) return;
    // The bytes are copied by their count, with no need for a closing zero; a reply without data
    // gives an empty text and so a page without shares.
    const std::string xml = reply->m_rawData ? std::string(reply->m_rawData->getRawData(),
                                                           static_cast<std::size_t>(reply->m_rawData->getTotalBytes()))
                                             : std::string();
    std::string intro;
    if (owner) {
        // The address as the browser wrote it, for lines the owner can copy.
        const std::string base = "http://" + (request.has("Host") ? request.getHost() : request.serverAddress().toString());
        // The password stays as '...' for the owner to fill in, and the closing blank lets an
        // option or address follow directly.
        const std::string login = "curl -u " + ServerSettings::ownerName() + ":'...' ";
        // page() inserts the intro as it is, so the commands, which contain the client's Host
        // value, are escaped here.
        intro = "<p>This server has no owner's web interface: the owner works through the plug-ins' operations, as "
                "the README shows, such as</p><pre style=\"white-space: pre-wrap; overflow-wrap: anywhere;\">" +
                html(login + base + "/app/fenwyk/getshares\n" + login + "--data-urlencode sharelocation=\"$HOME/Pictures\" " +
                     "--data-urlencode sharename=Pictures " + base + "/app/fenwyk/addshare\n" + login + "'" + base +
                     "/app/fenwyk/addusertoshare?shareid=1&userid=1'") +
                "</pre><p>Every share's page:</p>";
    }
    // The user name is passed raw because page() escapes the heading; escaping it here would show
    // the entities.
    const std::string page = GuestHome::page(owner ? "The shares of this server" : "Shares open to " + msg->m_authKey.m_authUserName,
                                             intro, shareNames(xml));
    response.setContentType("text/html; charset=utf-8");
    // Who is asking decides the page: no cache may hand it to another.
    response.set("Cache-Control", "no-store");
    // sendBuffer() sends the headers with the body, so each header must be set before it.
    response.sendBuffer(page.data(), page.size());
}

} // namespace System
} // namespace Nerova
