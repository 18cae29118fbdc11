// A share folder as a zip through the share pages: start, poll, download and the end of it.
#include "plugins/pluginfenwyk/pages/PagesHarness.h"

#include "support/RawDB.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/RegularExpression.h>

#include <set>

namespace {

using namespace FenwykTest;

class FenwykFolderZipTest : public SharePagesTest {
protected:
    void SetUp() override {
        SharePagesTest::SetUp();
        Nerova::API::ProfileManager::setProfileLoggedIn(true);
        file("s/a.txt", "alpha");
        file("s/sub/b.txt", "beta");
        Nerova::Fenwyk::Fenwyk share("s", shared("s"), "", "", 0, 0, 1, 1);
        ASSERT_TRUE(m_plugin.m_db->addShare(share));
        m_shareId = share.shareId;
    }

    // The one answer to a visitor's request for the page's address with the query.
    MessagePtr get(const std::string& page, const std::string& query) {
        const std::string token = newToken();
        MessagePtr msg = request("share/s/" + page, token, ANONYMOUS);
        (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField(query);
        (*msg)["HTTPRequest"]["HTTPFullURL"] = Nerova::Data::VariantField("http://127.0.0.1:8480/app/fenwyk/share/s/" + page);
        send(msg);
        std::vector<MessagePtr> replies = m_replies.withToken(token);
        EXPECT_EQ(1u, replies.size()) << page << "?" << query;
        return replies.empty() ? MessagePtr() : replies[0];
    }
    std::string zip(const std::string& page, const std::string& query) {
        MessagePtr reply = get(page, query);
        return reply ? body(reply) : "";
    }
    static std::string field(const std::string& xml, const std::string& name) {
        Poco::RegularExpression re("<" + name + ">([^<]*)</" + name + ">");
        std::vector<std::string> match;
        return re.split(xml, match) == 2 ? match[1] : "<no " + name + ">";
    }
    // Polls the job until it is done; every progress entry on the way.
    std::string untilDone(const std::string& page, const std::string& key, std::string& messages) {
        for (int i = 0; i < 2000; ++i) {
            const std::string status = zip(page, "action=zip&zipid=" + key);
            Poco::RegularExpression entry("<message>[^<]*</message>");
            std::string::size_type at = 0;
            Poco::RegularExpression::Match found;
            while (entry.match(status, at, found) > 0) {
                messages += status.substr(found.offset, found.length);
                at = found.offset + found.length;
            }
            if (field(status, "done") == "1") return status;
        }
        return "";
    }
    std::set<std::string> zips(const std::string& folder) {
        std::set<std::string> out;
        for (Poco::DirectoryIterator it(folder), end; it != end; ++it)
            if (it.name().compare(0, 11, "Nerova_Zip_") == 0) out.insert(it.name());
        return out;
    }

    int m_shareId = 0;
};

} // namespace

TEST_F(FenwykFolderZipTest, AFolderIsZippedPolledAndHandedOutOnceAndTheZipGoesWithItsDownload) {
    const std::string started = zip("", "action=zip");
    const std::string key = field(started, "id");
    ASSERT_EQ(36u, key.size()) << started;
    EXPECT_EQ(0u, started.find("<zip><id>" + key + "</id><done>")) << started;

    // A quick job may have reported its progress in the answer to its start already.
    std::string messages = started;
    const std::string done = untilDone("", key, messages);
    const std::string zipFile = shared("s/Nerova_Zip_" + key + ".zip");
    EXPECT_EQ(std::to_string(Poco::File(zipFile).getSize()), field(done, "result")) << done;
    EXPECT_EQ("", field(done, "error"));
    // The progress comes between the flag and the result.
    const std::string::size_type flagAt = done.find("<done>1</done>");
    const std::string::size_type resultAt = done.find("<result>");
    EXPECT_LT(flagAt, resultAt) << done;
    if (done.find("<message>") != std::string::npos) {
        EXPECT_GT(done.find("<message>"), flagAt) << done;
        EXPECT_LT(done.rfind("</message>"), resultAt) << done;
    }
    EXPECT_EQ(2u, count(messages, "<message>Adding "));
    EXPECT_NE(std::string::npos, messages.find("<message>Adding b.txt</message>"));

    // A key works only on its own folder.
    EXPECT_EQ("No such zip download", field(zip("sub/", "action=zip&zipid=" + key), "error"));
    EXPECT_EQ(m_plugin.getErrorHTML(""), zip("sub/", "action=download&zipid=" + key));

    MessagePtr handedOut = get("", "action=download&zipid=" + key);
    ASSERT_TRUE(handedOut);
    EXPECT_EQ(zipFile, response(handedOut, "SEND_FILE"));
    EXPECT_EQ("attachment; filename=\"s.zip\"", response(handedOut, "Content-Disposition")) << "named after the share at its top";
    const std::string token = (*handedOut)["SyncProxyService"].get("Token").getString();
    ASSERT_EQ(1u, m_plugin.downloads().count(token));
    EXPECT_TRUE(m_plugin.downloads()[token].deleteWhenDone);
    EXPECT_EQ(std::to_string(m_shareId) + "|" + shared("s") + "|" + field(done, "result") + "|-1|Anonymous|0",
              TestSupport::RawDB(dataDir() + "/fenwyk.db")
                  .scalar("select SHAREID||'|'||SHARELOCATION||'|'||FILESIZE||'|'||USERID||'|'||USERNAME||'|'||ISUPLOAD from HISTORY"));
    EXPECT_EQ(0u, m_plugin.zipJobCount()) << "the job is over once its zip is handed out";
    EXPECT_EQ("No such zip download", field(zip("", "action=zip&zipid=" + key), "error"));
    EXPECT_EQ(m_plugin.getErrorHTML(""), zip("", "action=download&zipid=" + key)) << "handed out once";

    send(request("SEND_FILE_COMPLETE", token, OWNER));
    EXPECT_TRUE(zips(shared("s")).empty()) << "the zip goes with its download";

    // Below the top, the zip is named after its folder.
    const std::string subKey = field(zip("sub/", "action=zip"), "id");
    untilDone("sub/", subKey, messages);
    EXPECT_EQ("attachment; filename=\"sub.zip\"", response(get("sub/", "action=download&zipid=" + subKey), "Content-Disposition"));
}

TEST_F(FenwykFolderZipTest, FourJobsAtATimeAndAJobThatEndedWithoutResultIsOverWithoutItsZip) {
    std::vector<std::string> keys;
    for (int i = 0; i < 4; ++i) keys.push_back(field(zip("", "action=zip"), "id"));
    EXPECT_EQ("<zip><id></id><done>1</done><result>-1</result><error>Too many zip downloads in progress</error></zip>",
              zip("", "action=zip"));
    EXPECT_EQ(4u, m_plugin.zipJobCount());
    std::string messages;
    for (const std::string& key : keys) untilDone("", key, messages);
    EXPECT_EQ(4u, zips(shared("s")).size());

    // A job whose run ended before it began its walk: the poll ends it and deletes its zip.
    Poco::File(shared("s/sub/Nerova_Zip_dead.zip")).createFile();
    boost::shared_ptr<Nerova::Fenwyk::CompressFolderActivity> dead(
        new Nerova::Fenwyk::CompressFolderActivity(shared("s/sub"), "Nerova_Zip_dead.zip"));
    m_plugin.addZipJob("dead", dead);
    const std::string status = zip("sub/", "action=zip&zipid=dead");
    EXPECT_EQ("1", field(status, "done"));
    EXPECT_EQ("-1", field(status, "result"));
    EXPECT_EQ("The zip file could not be made", field(status, "error"));
    EXPECT_FALSE(m_plugin.hasZipJob("dead"));
    EXPECT_TRUE(zips(shared("s/sub")).empty());
    EXPECT_EQ(m_plugin.getErrorHTML(""), zip("sub/", "action=download&zipid=dead"));
}
