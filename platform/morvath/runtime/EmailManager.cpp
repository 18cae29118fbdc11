/*
 * Builds one HTML mail from checked header parts and either hands it to an SMTP server or writes
 * it to a file in the profile's outbox, as the profile's settings say at the time of the call. The
 * checks run first, so a refused mail touches neither disk nor network. Nothing is kept between
 * calls. A Poco exception during delivery becomes false with its text in error.
 */
#include "morvath/runtime/EmailManager.h"

#include "morvath/util/FileUtil.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/MailRecipient.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/SMTPClientSession.h>
#include <Poco/NumberParser.h>
#include <Poco/Path.h>
#include <Poco/Timestamp.h>
#include <Poco/UUIDGenerator.h>

namespace Nerova {
namespace API {

const char* const EmailManager::SMTP_SERVER_SETTING = "SMTPServer";
const char* const EmailManager::SENDER_SETTING = "SMTPSender";

namespace {

// Line breaks could begin a new header line, and "," or ";" could turn one address into several.
// An empty text passes, which is why the recipient is tested for that separately.
bool safeHeaderText(const std::string& text) {
    for (char c : text)
        if (c == '\r' || c == '\n' || c == ',' || c == ';') return false;
    return true;
}

} // namespace

bool EmailManager::sendHTMLEmail(const std::string& fromName, const std::string& toAddress, const std::string& subject,
                                 const std::string& htmlBody, const std::string& replyTo, std::string& error) {
    if (!safeHeaderText(fromName) || !safeHeaderText(toAddress) || !safeHeaderText(replyTo) || toAddress.empty()) {
        error = "Invalid mail address";
        return false;
    }
    // Commas and semicolons are ordinary in a subject, so only line breaks are refused here.
    for (char c : subject) {
        if (c == '\r' || c == '\n') {
            error = "Invalid mail subject";
            return false;
        }
    }
    const std::string sender = ProfileManager::getSetting(SENDER_SETTING, "nerova@localhost");
    Poco::Net::MailMessage mail;
    mail.setSender(Poco::Net::MailMessage::encodeWord(fromName) + " <" + sender + ">");
    mail.addRecipient(Poco::Net::MailRecipient(Poco::Net::MailRecipient::PRIMARY_RECIPIENT, toAddress));
    if (!replyTo.empty()) mail.set("Reply-To", replyTo);
    mail.setSubject(Poco::Net::MailMessage::encodeWord(subject));
    mail.setContentType("text/html; charset=UTF-8");
    mail.setContent(htmlBody, Poco::Net::MailMessage::ENCODING_QUOTED_PRINTABLE);

    const std::string server = ProfileManager::getSetting(SMTP_SERVER_SETTING, "");
    try {
        if (server.empty()) {
            Poco::Path outbox(Poco::Path::forDirectory(ProfileManager::getProfileRootDir()));
            outbox.pushDirectory("outbox");
            Nerova::Util::createPrivateDirectories(outbox.toString());
            // The time comes first so that names sort by age to the second; the random UUID keeps
            // mails of the same second apart.
            const std::string name = Poco::DateTimeFormatter::format(Poco::Timestamp(), "%Y%m%d%H%M%S") + "-" +
                                     Poco::UUIDGenerator::defaultGenerator().createRandom().toString() + ".eml";
            // Written under a temporary name first, so a reader never sees half a mail.
            Poco::Path file(outbox, name);
            Poco::Path partial(outbox, name + ".part");
            {
                Poco::FileOutputStream out(partial.toString());
                mail.write(out);
                // Closed before the rename, so that no text is still buffered when the file gets
                // its final name.
                out.close();
            }
            Poco::File(partial).renameTo(file.toString());
            return true;
        }
        std::string host = server;
        Poco::UInt16 port = Poco::Net::SMTPClientSession::SMTP_PORT;
        // "mailhost:2525" is split into host "mailhost" and port 2525. Without a colon the whole
        // text is the host. When the part after the last colon is no number from 1 to 65535, the
        // host is still cut there and the default SMTP port stays.
        std::string::size_type colon = server.rfind(':');
        if (colon != std::string::npos) {
            host = server.substr(0, colon);
            unsigned value = 0;
            if (Poco::NumberParser::tryParseUnsigned(server.substr(colon + 1), value) && value > 0 && value < 65536)
                port = static_cast<Poco::UInt16>(value);
        }
        Poco::Net::SMTPClientSession session(host, port);
        // Without arguments this only greets the server; no user name or password is sent.
        session.login();
        session.sendMessage(mail);
        session.close();
        return true;
    } catch (Poco::Exception& e) {
        error = e.displayText();
        return false;
    }
}

} // namespace API
} // namespace Nerova
