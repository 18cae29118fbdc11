/*
 * Checks how the owner hands a share to others: by a link for the public address, by a link for
 * the local network, and by a mail that carries such a link. The link tests store shares through
 * the fixture, ask for a link by share name and compare it with one built here from the same
 * settings and the short link manager. The mail tests start from a valid form, change or drop
 * fields, and read the sent mails back from the outbox directory. Two of them point the SMTP
 * setting at a local port to see how a server's failure reaches the answer.
 */
#include "plugins/pluginfenwyk/OwnerRequest.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "pluginfenwyk/store/Fenwyk.h"

#include "morvath/data/ShortURLManager.h"
#include "morvath/runtime/EmailManager.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/NetUtil.h"
#include "morvath/util/ProfileManager.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Net/MailMessage.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketStream.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/URI.h>

#include <fstream>
#include <map>
#include <thread>
#include <utility>

namespace {

using namespace FenwykTest;
using Nerova::API::EmailManager;
using Nerova::API::ProfileManager;
using TestSupport::LogCapture;

// Stored as the PublicBaseURL setting in SetUp, so it is what public links must begin with. It has
// no port, while local links carry the HttpPort setting.
const std::string PUBLIC_BASE = "http://owner.example.net";

// Poco leaves characters such as & and = alone unless they are named in reserved, so each caller
// lists those that would break its text.
std::string encoded(const std::string& text, const std::string& reserved) {
    std::string out;
    Poco::URI::encode(text, reserved, out);
    return out;
}

// The form text of the fields, each value URL-encoded.
std::string formText(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& field : fields) {
        if (!out.empty()) out += "&";
        // Percent signs are encoded too, so a value that arrives already encoded gets a second
        // layer.
        out += field.first + "=" + encoded(field.second, "&=+;#?/:@,$");
    }
    return out;
}

// The same target gives the same key again, so a test can ask for the key itself and compare it
// with the link the operation answers.
std::string shortLinkKey(const std::string& target) {
    std::string key;
    EXPECT_TRUE(Nerova::ShortURLManager()->addShortURL(target, key));
    return key;
}

class ShareLinkTest : public OwnerRequestTest {
protected:
    void SetUp() override {
        OwnerRequestTest::SetUp();
        ProfileManager::setSetting("PublicBaseURL", PUBLIC_BASE);
        ProfileManager::setSetting("HttpPort", "9123");
    }

    // A stored share of a new folder, or of a new file.
    std::string addShare(const std::string& name, int allowPublicAccess, const std::string& viewMode = "LIST",
                         bool file = false) {
        // A file share gets .txt on disk but not in its name, so Notes lies at Notes.txt. The
        // entry is really created, because a public link differs for a file and a folder.
        const std::string location = m_files.file(name + (file ? ".txt" : ""));
        if (file)
            std::ofstream(location) << "text";
        else
            Poco::File(location).createDirectories();
        Nerova::Fenwyk::Fenwyk share(name, location, viewMode, "", 0, 0, 1, allowPublicAccess);
        EXPECT_TRUE(store().addShare(share)) << name;
        return location;
    }

    std::string privateBase() {
        std::string address;
        if (!Nerova::Util::getPrivateIPAddress(address, false)) address = "127.0.0.1";
        return std::string(ProfileManager::isHTTPS() ? "https://" : "http://") + address + ":9123";
    }

    TestSupport::TempDir m_files;
};

TEST_F(ShareLinkTest, PublicLinkIsTheSharesFullLink) {
    const std::string folder = addShare("Photos", 1);
    addShare("Notes", 0, "LIST", true);
    addShare("Private", 0);
    // A public folder opens in the explorer page with its location at the end of the target. A
    // public file goes to a page addressed by share name instead, and a private share goes to the
    // guest page without a short link.
    const std::string folderLink = PUBLIC_BASE + "/url" + shortLinkKey("/ui/core/index.html?mode=public#expl-tabl." + folder);
    EXPECT_EQ(folderLink, answer("geturlforemail", "sharename=Photos"));
    // Two blanks before the name and a tab after it are trimmed.
    EXPECT_EQ(folderLink, answer("geturlforemail", "sharename=%20%20Photos%09"));
    EXPECT_EQ(PUBLIC_BASE + "/url" + shortLinkKey("/app/fenwyk/share/Notes/"), answer("geturlforemail", "sharename=Notes"));
    EXPECT_EQ(PUBLIC_BASE + "#guest", answer("geturlforemail", "sharename=Private"));
    // Names compare exactly.
    EXPECT_EQ("", answer("geturlforemail", "sharename=photos"));
    EXPECT_EQ("", answer("geturlforemail", "sharename=Unknown"));
}

TEST_F(ShareLinkTest, LocalNetworkLinkOfAPrivateShareGoesToTheGuestPage) {
    addShare("Private", 0, "GALLERY");
    EXPECT_EQ(privateBase() + "#guest", answer("getprivateurlforemail", "sharename=Private"));
    EXPECT_EQ(privateBase() + "#guest", answer("getprivateurlforemail", "sharename=+Private+"));
    ProfileManager::setSetting("SSLAccess", "1");
    const std::string link = answer("getprivateurlforemail", "sharename=Private");
    // Checked on its own, because privateBase reads the same state and would still agree if both
    // had stayed on http.
    EXPECT_EQ(0u, link.find("https://"));
    EXPECT_EQ(privateBase() + "#guest", link);
}

TEST_F(ShareLinkTest, LocalNetworkLinkOfAPublicShareIsAShortLinkByViewMode) {
    // The target is the part before the location. The grid view needs exactly GALLERY, so gallery
    // in lower case gets the table view like the other modes. A public flag of 2 counts as public,
    // as 1 does.
    struct Case {
        std::string name;
        std::string viewMode;
        int allowPublicAccess;
        std::string target;
    } cases[] = {
        {"Gallery", "GALLERY", 1, "/ui/core/index.html?mode=public#expl-grid."},
        {"Lower", "gallery", 1, "/ui/core/index.html?mode=public#expl-tabl."},
        {"Music", "MUSIC", 2, "/ui/core/index.html?mode=public#expl-tabl."},
        {"List", "LIST", 1, "/ui/core/index.html?mode=public#expl-tabl."},
    };
    for (const Case& c : cases) {
        const std::string location = addShare(c.name, c.allowPublicAccess, c.viewMode);
        const std::string link = answer("getprivateurlforemail", "sharename=" + c.name);
        const std::string prefix = privateBase() + "/url";
        ASSERT_EQ(0u, link.find(prefix)) << c.name << ": " << link;
        // What follows the prefix is the key, which is resolved back to its target. That checks
        // where the link leads and not just its form.
        const std::string key = link.substr(prefix.size());
        std::string target;
        EXPECT_TRUE(Nerova::ShortURLManager()->getShortURLTarget(key, target)) << c.name;
        EXPECT_EQ(c.target + location, target) << c.name;
        EXPECT_EQ(link, answer("getprivateurlforemail", "sharename=" + c.name)) << c.name << ": the same key again";
    }
}

TEST_F(ShareLinkTest, LocalNetworkLinkDoesNotDependOnTheLocation) {
    const std::string location = addShare("Gone", 1, "GALLERY");
    // With the folder gone the link stays the same, so it is built from the stored share and not
    // from what is on disk.
    Poco::File(location).remove(true);
    EXPECT_EQ(privateBase() + "/url" + shortLinkKey("/ui/core/index.html?mode=public#expl-grid." + location),
              answer("getprivateurlforemail", "sharename=Gone"));
}

TEST_F(ShareLinkTest, UnknownOrMissingNameAnswersEmpty) {
    addShare("Photos", 1);
    for (const char* operation : {"geturlforemail", "getprivateurlforemail"}) {
        EXPECT_EQ("", answer(operation, "sharename=Nope")) << operation;
        LogCapture log("Fenwyk");
        // The share exists, but the parameter has the wrong name. This is logged as not found,
        // although the answer is the same empty text as for an unknown share.
        EXPECT_EQ("", answer(operation, "name=Photos")) << operation;
        EXPECT_TRUE(log.has("Not found: sharename")) << operation << "\n" << log.all();
    }
}

// A server that refuses every mail with a reply naming an address.
class RefusingMailServer {
public:
    // Port 0 lets the system pick a free port. The socket is declared before the thread, so it is
    // already listening when serve starts and port can be asked at once.
    RefusingMailServer() : m_socket(Poco::Net::SocketAddress("127.0.0.1", 0)), m_thread([this] { serve(); }) {}
    // Waits for serve, which ends after one connection or after 20 seconds without one.
    ~RefusingMailServer() { m_thread.join(); }
    int port() const { return m_socket.address().port(); }

private:
    void serve() {
        if (!m_socket.poll(Poco::Timespan(20, 0), Poco::Net::Socket::SELECT_READ)) return;
        Poco::Net::StreamSocket peer = m_socket.acceptConnection();
        Poco::Net::SocketStream io(peer);
        // Sent in place of the greeting, before the client has said anything. The angle brackets
        // and the ampersand are there to show whether the answer escapes them.
        io << "554 <ann@example.org> & friends: no relay\r\n" << std::flush;
    }

    Poco::Net::ServerSocket m_socket;
    std::thread m_thread;
};

class ShareEmailTest : public OwnerRequestTest {
protected:
    using Fields = std::map<std::string, std::string>;

    // The operation decodes message and url once more after the form, so these two are encoded
    // here and again by formText. The form has no userid, which is accepted because publicshare is
    // exactly true.
    Fields validForm() const {
        return {{"message", encoded("Look <here> & \"enjoy\"", "&=+;#?/:@,$")},
                {"from", "Ann Owner"},
                {"sharename", "Photos"},
                {"toemailid", "friend@example.org"},
                {"replyto", "ann@example.org"},
                {"url", encoded("http://owner.example.net/url12?a=1&b=\"2\"", "&=+;#?/:@,$")},
                {"publicshare", "true"}};
    }

    std::string sendForm(const Fields& fields, Caller caller = OWNER) {
        std::vector<std::pair<std::string, std::string>> list(fields.begin(), fields.end());
        return answer("sendsharetoemail", "", formText(list), caller);
    }

    // Reads the whole directory anew on each call. The mails belong to m_mails, so the returned
    // pointers stay valid until the fixture ends, also after a further call. A missing directory
    // means that nothing was sent.
    std::vector<Poco::Net::MailMessage*> outbox() {
        std::vector<Poco::Net::MailMessage*> mails;
        Poco::File dir(m_root.file("outbox"));
        if (!dir.exists()) return mails;
        for (Poco::DirectoryIterator it(dir), end; it != end; ++it) {
            Poco::FileInputStream in(it->path());
            m_mails.emplace_back(new Poco::Net::MailMessage);
            m_mails.back()->read(in);
            mails.push_back(m_mails.back().get());
        }
        return mails;
    }

    // A refusal with a reason, which must already be escaped. NOT_SENT is the other failure answer
    // and has no reason element at all.
    static std::string refusal(const std::string& reason) {
        return "<emailstatus><status>0</status><reason>" + reason + "</reason></emailstatus>";
    }

    std::vector<std::unique_ptr<Poco::Net::MailMessage>> m_mails;
};

const std::string SENT = "<emailstatus><status>1</status><reason></reason></emailstatus>";
const std::string NOT_SENT = "<emailstatus><status>0</status></emailstatus>";

TEST_F(ShareEmailTest, SentMailCarriesTheEscapedLinkAndMessage) {
    EXPECT_EQ(SENT, sendForm(validForm()));
    std::vector<Poco::Net::MailMessage*> mails = outbox();
    ASSERT_EQ(1u, mails.size());
    const Poco::Net::MailMessage& mail = *mails[0];
    EXPECT_EQ("Ann Owner has shared files with you", mail.getSubject());
    EXPECT_EQ("ann@example.org", mail.get("Reply-To"));
    EXPECT_EQ("<friend@example.org>", mail.get("To"));
    // The link stands twice in the mail, as the address and as the visible text, and is escaped in
    // both places: & becomes &amp; and the quotes become &quot;.
    const std::string link = "http://owner.example.net/url12?a=1&amp;b=&quot;2&quot;";
    EXPECT_EQ("<p>Ann Owner has shared some files for you through Nerova at: <br/><br/><b><a href=\"" + link + "\">" +
                  link + "</a></b><br/><br/>Ann Owner has also sent the following message: <br/><br/>"
                         "Look &lt;here&gt; &amp; &quot;enjoy&quot;<br/><br/></p>",
              mail.getContent());
}

TEST_F(ShareEmailTest, EmptyMessageStillWritesTheMessagePart) {
    Fields form = validForm();
    form["message"] = "";
    // The product name in the body comes from this customization and takes the place of Nerova.
    Nerova::CustomizationManager()->setCustomizationValue("PRODUCT_NAME", "Acme");
    EXPECT_EQ(SENT, sendForm(form));
    std::vector<Poco::Net::MailMessage*> mails = outbox();
    ASSERT_EQ(1u, mails.size());
    const std::string content = mails[0]->getContent();
    EXPECT_EQ(0u, content.find("<p>Ann Owner has shared some files for you through Acme at: "));
    // Four breaks in a row: two that lead in the message and two that follow it, with nothing
    // between them.
    EXPECT_NE(std::string::npos, content.find("has also sent the following message: <br/><br/><br/><br/></p>"));
}

TEST_F(ShareEmailTest, SubjectCutsNamesLongerThanFifteenBytes) {
    // Up to 15 bytes the name stays whole, and from 16 on the first 15 are kept and three dots
    // added. "Ann Owner Of The House" is cut within a word, to "Ann Owner Of Th...".
    struct Case {
        std::string from;
        std::string subject;
    } cases[] = {
        {"Abcdefghijklmn", "Abcdefghijklmn has shared files with you"},
        {"Abcdefghijklmno", "Abcdefghijklmno has shared files with you"},
        {"Abcdefghijklmnop", "Abcdefghijklmno... has shared files with you"},
        {"Ann Owner Of The House", "Ann Owner Of Th... has shared files with you"},
    };
    for (const Case& c : cases) {
        Poco::File outboxDir(m_root.file("outbox"));
        // Empties the outbox, so that the single mail expected below is the one from this case.
        if (outboxDir.exists()) outboxDir.remove(true);
        Fields form = validForm();
        form["from"] = c.from;
        EXPECT_EQ(SENT, sendForm(form)) << c.from;
        std::vector<Poco::Net::MailMessage*> mails = outbox();
        ASSERT_EQ(1u, mails.size()) << c.from;
        EXPECT_EQ(c.subject, mails[0]->getSubject());
        EXPECT_EQ(0u, mails[0]->getContent().find("<p>" + c.from + " has shared")) << "the body keeps the whole name";
    }
}

TEST_F(ShareEmailTest, ChecksComeInOrderAndRefuseWithoutMail) {
    const std::string badName = refusal("Only letters [A-z] and Space are allowed in Your Name Field");
    const std::string badTo = refusal("Invalid Email ID");
    const std::string badReplyTo = refusal("From Email ID is invalid");
    const std::string badUser = refusal("Invalid User ID");
    // The order is name, recipient, reply address, user id. The first row is wrong in three fields
    // and gets the refusal for the name. Where fields are dropped, the earlier check still wins,
    // so a missing url does not hide a bad recipient. The recipient must be one plain address: a
    // list or a line break that would add a header is refused. A user id that is absent, and not
    // just malformed, gives the answer without a reason.
    struct Case {
        Fields changes;
        std::vector<std::string> dropped;
        std::string expected;
    } cases[] = {
        {{{"from", "Ann2"}, {"toemailid", "x"}, {"replyto", "y"}}, {}, badName},
        {{{"from", "Ann-Marie"}}, {}, badName},
        {{{"from", ""}}, {}, badName},
        {{{"from", "Ann2"}}, {"toemailid", "url"}, badName},
        {{{"toemailid", "friend"}, {"replyto", "y"}}, {}, badTo},
        {{{"toemailid", "friend@example.org, other@example.org"}}, {}, badTo},
        {{{"toemailid", "friend@example.org\r\nBcc: all@example.org"}}, {}, badTo},
        {{{"replyto", "ann@"}}, {}, badReplyTo},
        {{{"replyto", "ann@example.org"}, {"toemailid", "bad"}}, {"url"}, badTo},
        {{{"publicshare", "True"}, {"userid", "abc"}}, {}, badUser},
        {{{"publicshare", "1"}, {"userid", "-3"}}, {}, badUser},
        {{{"publicshare", ""}, {"userid", ""}}, {}, badUser},
        {{{"publicshare", "True"}}, {}, NOT_SENT},
    };
    for (const Case& c : cases) {
        Fields form = validForm();
        // Changes come before drops, so a field named in both would end up missing.
        for (const auto& change : c.changes) form[change.first] = change.second;
        for (const std::string& name : c.dropped) form.erase(name);
        std::string label;
        for (const auto& change : c.changes) label += change.first + "=" + change.second + " ";
        EXPECT_EQ(c.expected, sendForm(form)) << label;
    }
    EXPECT_TRUE(outbox().empty());
}

TEST_F(ShareEmailTest, UserIdIsNeededUnlessThePublicFlagIsExactlyTrue) {
    struct Case {
        // A null userId leaves the field out of the form. The ids 0 and 99999 pass although this
        // test adds no users, so it is the form of the number that counts.
        std::string publicShare;
        const char* userId;
    } cases[] = {{"true", nullptr}, {"True", "12"}, {"1", "0"}, {"", "99999"}, {"false", "7"}};
    for (const Case& c : cases) {
        Fields form = validForm();
        form["publicshare"] = c.publicShare;
        if (c.userId) form["userid"] = c.userId;
        EXPECT_EQ(SENT, sendForm(form)) << "publicshare \"" << c.publicShare << "\"";
    }
    // The outbox is not emptied between the cases, so it holds one mail for each of the five.
    EXPECT_EQ(5u, outbox().size());
}

TEST_F(ShareEmailTest, AMissingFieldOrABadEscapeAnswersNotSent) {
    for (const char* name : {"message", "from", "sharename", "toemailid", "replyto", "url", "publicshare"}) {
        Fields form = validForm();
        form.erase(name);
        LogCapture log("Fenwyk");
        EXPECT_EQ(NOT_SENT, sendForm(form)) << name;
        // Exactly one error, and it names the dropped field.
        EXPECT_EQ(std::vector<std::string>{std::string("Not found: ") + name}, log.texts(Poco::Message::PRIO_ERROR));
    }
    EXPECT_EQ(NOT_SENT, answer("sendsharetoemail", "", ""));
    for (const char* name : {"message", "url"}) {
        Fields form = validForm();
        // formText encodes this once, so it survives the form's decoding. The second decoding then
        // meets a percent sign with no hex digits after it.
        form[name] = "100% sure";
        EXPECT_EQ(NOT_SENT, sendForm(form)) << name;
    }
    EXPECT_TRUE(outbox().empty());
}

TEST_F(ShareEmailTest, AnUnreachableMailServerGivesItsReason) {
    int port;
    {
        // Takes a free port and gives it up at the end of the block, so that nothing listens there
        // and a connection is refused.
        Poco::Net::ServerSocket closed(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = closed.address().port();
    }
    ProfileManager::setSetting(EmailManager::SMTP_SERVER_SETTING, "127.0.0.1:" + std::to_string(port));
    const std::string got = sendForm(validForm());
    const std::string head = "<emailstatus><status>0</status><reason>";
    ASSERT_EQ(0u, got.find(head)) << got;
    // Cuts the text between head and tail by length alone. The comparison with refusal below then
    // proves that the tail really is the closing tags.
    const std::string reason = got.substr(head.size(), got.size() - head.size() - std::string("</reason></emailstatus>").size());
    EXPECT_NE(std::string::npos, reason.find("Connection refused")) << reason;
    EXPECT_EQ(refusal(reason), got);
    EXPECT_TRUE(outbox().empty());
}

TEST_F(ShareEmailTest, TheMailServersReasonIsEscaped) {
    // Declared before the request, so it is listening by the time the mail is sent. Its destructor
    // joins the thread at the end of the test.
    RefusingMailServer server;
    ProfileManager::setSetting(EmailManager::SMTP_SERVER_SETTING, "127.0.0.1:" + std::to_string(server.port()));
    const std::string got = sendForm(validForm());
    EXPECT_NE(std::string::npos, got.find("554 &lt;ann@example.org&gt; &amp; friends: no relay")) << got;
    // The raw address must not appear as well, since it would read as a tag inside the XML.
    EXPECT_EQ(std::string::npos, got.find("<ann@")) << got;
    EXPECT_EQ(0u, got.find("<emailstatus><status>0</status><reason>"));
    EXPECT_TRUE(outbox().empty());
}

TEST_F(ShareEmailTest, OnlyTheOwnerSendsOrAsksForLinks) {
    const std::string badRole = Nerova::Util::HTTP::getXMLResult("Authentication Failed", false, "Bad Role");
    for (Caller caller : {GUEST, ANONYMOUS}) {
        EXPECT_EQ(badRole, sendForm(validForm(), caller));
        // No share called Photos is stored here. An unknown name would be answered with an empty
        // text, so the refusal shows that the role is checked before the share is looked up.
        EXPECT_EQ(badRole, answer("geturlforemail", "sharename=Photos", "", caller));
        EXPECT_EQ(badRole, answer("getprivateurlforemail", "sharename=Photos", "", caller));
    }
    EXPECT_TRUE(outbox().empty());
}

} // namespace
