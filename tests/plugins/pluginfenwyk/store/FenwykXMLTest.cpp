// Every XML form of the share store, over names that people, file systems and attackers give.
#include "plugins/pluginfenwyk/StoreFixture.h"

#include "support/HostileText.h"

#include "pluginfenwyk/store/FenwykUser.h"

#include "morvath/data/ApiGuestUserManager.h"
#include "morvath/util/PublicURL.h"

#include <Poco/File.h>

#include <gtest/gtest.h>

namespace {

using Nerova::Fenwyk::Fenwyk;
using Nerova::Fenwyk::FenwykHistory;
using Nerova::Fenwyk::FenwykUser;
using TestSupport::HostileName;
using TestSupport::ParsedXML;

// What a reader gets back of a text that went into a statement, which ends it at a NUL byte.
std::string storedAndParsed(const HostileName& name) {
    // The position comes from the raw text but cuts the parsed one, so the text before the NUL
    // must take the same number of bytes in both.
    const std::string::size_type nul = name.raw.find('\0');
    return nul == std::string::npos ? name.parsed : name.parsed.substr(0, nul);
}

// Writes two digits per byte. The unsigned type keeps bytes from 0x80 up positive, so that the
// shift gives a valid index: 0xe9 gives 14 and 9, hence e9.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Adds to the store fixture a parser that reports instead of throwing and a directory for real
// files.
class StoreXMLTest : public FenwykTests::StoreTest {
protected:
    // Parses the text, failing the test with the parser's reason when it is not well-formed.
    static std::unique_ptr<ParsedXML> parse(const std::string& xml) {
        try {
            return std::unique_ptr<ParsedXML>(new ParsedXML(xml));
        } catch (Poco::Exception& e) {
            // This failure does not stop the test. Callers get null, skip the checks on that text
            // and go on with the next name.
            ADD_FAILURE() << e.displayText() << " in " << xml;
            return nullptr;
        }
    }

    TestSupport::TempDir disk;
};

// Puts each name through the XML of single shares and then through the store's listing, which
// grows by one share per name.
TEST_F(StoreXMLTest, SharesAndTheirListingFormsStayWellFormed) {
    Nerova::API::ProfileManager::setSetting(Nerova::Util::PUBLIC_BASE_URL_SETTING, "http://host.test");
    int n = 0;
    for (const HostileName& name : TestSupport::hostileNames()) {
        SCOPED_TRACE(name.label);
        // A real folder and a real file of that name where the file system allows it.
        const std::string folder = name.fileName ? disk.file("d" + std::to_string(n) + name.raw) : "/gone/" + name.raw;
        const std::string file = disk.file("f" + std::to_string(n) + (name.fileName ? name.raw : ""));
        // Raised once the two paths are built, which is why the parsed folder below uses n - 1.
        ++n;
        if (name.fileName) Poco::File(folder).createDirectories();
        Poco::File(file).createFile();
        const std::string parsedFolder = name.fileName ? disk.file("d" + std::to_string(n - 1) + name.parsed)
                                                       : "/gone/" + name.parsed;

        // The three shares cover a public folder with the name also as view mode and validity
        // period, a private gallery, and a public file. They are built directly, without the
        // store, so even a NUL byte reaches the XML.
        for (const Fenwyk& share : {Fenwyk(1, name.raw, folder, name.raw, name.raw, 0, 0, 1, 1),
                                    Fenwyk(2, name.raw, folder, "GALLERY", "", 0, 0, 1, 0),
                                    Fenwyk(3, name.raw, file, "LIST", "", 0, 0, 1, 1)}) {
            for (bool relative : {true, false}) {
                auto xml = parse(share.toXML(relative));
                if (!xml) continue;
                EXPECT_EQ(name.parsed, xml->text("sharename"));
                if (share.shareId == 1) {
                    EXPECT_EQ(parsedFolder, xml->text("sharelocation"));
                    EXPECT_EQ(name.parsed, xml->text("viewmode"));
                    EXPECT_EQ(name.parsed, xml->text("validityperiod"));
                }
            }
            const std::string files = share.toFileListXML(), folders = share.toDirListXML();
            // A folder that could not be created gives empty listing forms. These are correct but
            // no XML, so they are not parsed.
            if (!files.empty() && parse(files)) {
                EXPECT_EQ(name.parsed, ParsedXML(files).text("name"));
            }
            if (!folders.empty() && parse(folders)) {
                EXPECT_EQ(name.parsed, ParsedXML(folders).text("name"));
            }
        }

        // The number in front keeps the share names distinct. Earlier shares stay, so the listing
        // must parse with the names so far together and count n of them.
        ASSERT_GT(add("s" + std::to_string(n) + name.raw, folder, 1), 0);
        if (auto list = parse(store.getSharesXML())) {
            EXPECT_EQ(static_cast<unsigned long>(n), list->count("share"));
        }
    }
}

TEST_F(StoreXMLTest, HistoryUsersAndAccessStayWellFormed) {
    int n = 0;
    for (const HostileName& name : TestSupport::hostileNames()) {
        SCOPED_TRACE(name.label);
        ++n;
        // Leaves this round's entry as the only one, so the texts read below belong to the current
        // name.
        ASSERT_TRUE(store.clearHistory());
        FenwykHistory entry(1, name.raw, 10, name.raw, 5, name.raw, false);
        ASSERT_TRUE(store.addHistory(entry));
        if (auto history = parse(store.getHistoryXML(0, 10, -1, ""))) {
            EXPECT_EQ(storedAndParsed(name), history->text("sharelocation"));
            EXPECT_EQ(storedAndParsed(name), history->text("username"));
            EXPECT_EQ(storedAndParsed(name), history->text("date")) << "a date that is no time is shown as stored";
        }

        if (auto user = parse(FenwykUser(3, name.raw, "pw").toXML())) {
            // This user never went through a statement, so the full parsed name is expected,
            // without the cut at a NUL.
            EXPECT_EQ(name.parsed, user->text("username"));
        }

        // A guest named so; the share has it and one more row whose write mode is that text.
        const int guest = Nerova::API::GuestUserManager::guestUserAdd("g" + std::to_string(n) + name.raw, "pw");
        ASSERT_GT(guest, 0);
        ASSERT_TRUE(store.addUserToShare(100 + n, guest, 0));
        // The hex form needs no quoting and carries a NUL byte into the column: a'b is written as
        // x'612762'. The statement covers each row of this share.
        exec("UPDATE PERMISSION SET WRITEMODE = CAST(x'" + hex(name.raw) + "' AS TEXT) WHERE SHAREID = '" +
             std::to_string(100 + n) + "';");
        if (auto users = parse(store.getUsersForShareXML(100 + n))) {
            EXPECT_EQ("g" + std::to_string(n) + storedAndParsed(name), users->text("username"));
        }
        if (auto others = parse(store.getAddUsersForShareXML(1))) {
            // Share 1 has no users in this test, so each guest added so far is still on offer.
            EXPECT_EQ(static_cast<unsigned long>(n), others->count("user"));
        }
        if (auto access = parse(store.getUserAccessForShare(guest, 100 + n))) {
            // The bytes were written as a hex literal, so here the text past a NUL is expected
            // too, unlike the guest name above.
            EXPECT_EQ(name.parsed, access->text("writemode"));
        }
    }
}

} // namespace
