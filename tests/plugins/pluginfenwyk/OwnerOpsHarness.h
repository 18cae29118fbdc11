/*
 * Drives owner operations end to end and gives direct access to what they store. call() builds a
 * message with make(), posts it and returns the body of the reply that carries its token. store()
 * and guest() arrange data through the running plug-in's own objects, while listOf(), shareCount()
 * and guestXML() read it back for comparison. The path helpers create what they name, either below
 * the allowed root or in a second temp folder beyond it.
 */
#pragma once

// What the owner-operation tests share: a started plug-in on a logged-in temp profile whose
// allowed root is a temp folder of real files, form texts, and requests with their one reply.

#include "plugins/pluginfenwyk/PluginHarness.h"

#include "support/FormText.h"
#include "support/RawDB.h"
#include "support/TempDir.h"

#include "morvath/data/GuestUser.h"
#include "morvath/util/HTTP.h"
#include "morvath/util/PathUtil.h"
#include "morvath/util/ProfileManager.h"
#include "morvath/util/PublicURL.h"

#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <utility>

namespace FenwykTest {

using Field = std::pair<std::string, std::string>;

using TestSupport::formText;

// The expected answer of an operation that reports a title and success or failure but no message
// text.
inline std::string envelope(const std::string& title, bool ok) {
    return Nerova::Util::HTTP::getXMLResult(title, ok, "");
}

const std::string NO_SHARES = "<shares></shares>";

class OwnerOpsTest : public StartedPluginTest {
protected:
    void SetUp() override {
        StartedPluginTest::SetUp();
        start({{"fenwyk.css", FIXTURE_CSS}});
        // Must follow the base SetUp, which resets the profile. Without the login the owner gate
        // would refuse the requests.
        Nerova::API::ProfileManager::setProfileLoggedIn(true);
        Nerova::API::ProfileManager::setSetting(Nerova::Util::ALLOWED_ROOTS_SETTING, m_allowed.path());
        Nerova::API::ProfileManager::setSetting(Nerova::Util::PUBLIC_BASE_URL_SETTING, "http://box.example:8480");
    }

    // Paths under the allowed root, made on disk.
    std::string allowed(const std::string& relative) const { return m_allowed.path() + "/" + relative; }
    std::string folder(const std::string& relative) const {
        Poco::File(allowed(relative)).createDirectories();
        return allowed(relative);
    }
    // The parent folder must exist already, since a file stream creates none; call folder() first
    // for nested names.
    std::string file(const std::string& relative) const {
        std::ofstream(allowed(relative)) << "content";
        return allowed(relative);
    }
    // Gives a path that exists but is neither a regular file nor a folder.
    std::string fifo(const std::string& relative) const {
        EXPECT_EQ(0, ::mkfifo(allowed(relative).c_str(), 0600));
        return allowed(relative);
    }
    std::string outside(const std::string& relative) const {
        Poco::File(m_outside.path() + "/" + relative).createDirectories();
        return m_outside.path() + "/" + relative;
    }
    // The path as seen from the process's current folder.
    static std::string relativeToCurrent(const std::string& absolute) {
        Poco::Path current(Poco::Path::current());
        std::string up;
        // Climbs to the root, then descends: from /a/b the depth is 2, so /tmp/x becomes
        // ../../tmp/x. The argument must start with a slash, which substr(1) drops.
        for (int i = 0; i < current.depth(); ++i) up += "../";
        return up + absolute.substr(1);
    }

    // Sends the request through the core's dispatcher; the body of its one reply.
    std::string call(const std::string& operation, const std::string& query, const std::string& body = "",
                     Caller caller = OWNER, int location = 0) {
        const std::string token = newToken();
        send(make(operation, token, query, body, caller, location));
        std::vector<MessagePtr> replies = m_replies.withToken(token);
        EXPECT_EQ(1u, replies.size()) << operation << " ? " << query << " body " << body;
        // The parameter hides the function body(), hence the qualified name. With no reply the
        // failure is already recorded and an empty text is returned.
        return replies.empty() ? std::string() : FenwykTest::body(replies[0]);
    }

    static MessagePtr make(const std::string& operation, const std::string& token, const std::string& query,
                           const std::string& body, Caller caller = OWNER, int location = 0) {
        MessagePtr msg = request(operation, token, caller);
        (*msg)["HTTPRequest"]["HTTPRequest"] = Nerova::Data::VariantField(query);
        // An empty body leaves the message without raw data, instead of attaching a block of
        // length zero.
        if (!body.empty()) msg->setRawData(body.data(), body.size());
        msg->m_authKey.m_authLocation = location;
        return msg;
    }

    // Usable only once the plug-in has started, as the pointer is dereferenced.
    Nerova::Fenwyk::FenwykDB& db() { return *m_plugin.m_db; }

    // A share stored directly; its id.
    int store(const std::string& name, const std::string& location, int allowPublicAccess = 0) {
        Nerova::Fenwyk::Fenwyk share(name, location, "", "", 0, 0, 1, allowPublicAccess);
        EXPECT_TRUE(db().addShare(share)) << name;
        // The id is read from the same object that was passed to addShare(), so it is meaningful
        // only after that call.
        return share.shareId;
    }

    // The share list of one stored share, as the owner's answers give it.
    std::string listOf(int shareId) {
        boost::shared_ptr<Nerova::Fenwyk::Fenwyk> share = db().getShare(shareId);
        EXPECT_TRUE(share) << shareId;
        // The fallback text avoids a null dereference and cannot equal a real list.
        return share ? "<shares>" + share->toXML(false) + "</shares>" : std::string("no share");
    }

    // The closing bracket in the pattern matters: the outer "shares" element does not match, so
    // NO_SHARES counts as 0.
    int shareCount() { return static_cast<int>(count(db().getSharesXML(), "<share>")); }

    int guest(const std::string& name) {
        Nerova::Data::GuestUser user(name, name + "-secret");
        EXPECT_TRUE(m_plugin.m_guestUsers->guestUserAdd(user)) << name;
        return user.getId();
    }
    // The id must belong to a stored guest, such as one returned by guest().
    std::string guestXML(int id) { return m_plugin.m_guestUsers->guestUserGet(id)->toXML(); }

    std::string dbPath() const { return dataDir() + "/fenwyk.db"; }

    TestSupport::TempDir m_allowed;
    TestSupport::TempDir m_outside;
};

} // namespace FenwykTest
