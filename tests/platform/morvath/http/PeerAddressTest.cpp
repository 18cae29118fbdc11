// The client's address as the plug-ins read it, from a server that takes IPv4 and IPv6 peers.
#include "platform/morvath/ServerFixture.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <map>
#include <sstream>
#include <string>

namespace {

class PeerAddressTest : public TestSupport::ServerFixture {
protected:
    // One socket for both kinds: an IPv4 peer arrives IPv4-mapped.
    void extraSettings() override {
        setting("NetworkAccess", "1");
        setting("NetworkInterface", "::");
    }

    // The host's address family decides which kind of peer the server sees, because a new
    // connection is opened to exactly that address. The status is not looked at, so a reply
    // without the fields shows up as empty strings when the test indexes the map.
    std::map<std::string, std::string> whoamiFrom(const std::string& host) {
        Poco::Net::HTTPClientSession session(host, static_cast<Poco::UInt16>(m_port));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/app/probe/whoami", Poco::Net::HTTPMessage::HTTP_1_1);
        session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        TestSupport::Reply reply;
        Poco::StreamCopier::copyToString(in, reply.body);
        return reply.fields();
    }
};

} // namespace

TEST_F(PeerAddressTest, AnIPv4PeerIsWrittenInIPv4Form) {
    std::map<std::string, std::string> v4 = whoamiFrom("127.0.0.1");
    EXPECT_EQ("127.0.0.1", v4["HTTPRequest.HTTPHostIP"]);
    EXPECT_EQ("127.0.0.1", v4["HTTPRequest.HTTPClientIP"]);
    std::map<std::string, std::string> v6 = whoamiFrom("::1");
    // A genuine IPv6 address has to pass through unchanged.
    EXPECT_EQ("::1", v6["HTTPRequest.HTTPHostIP"]);
    EXPECT_EQ("::1", v6["HTTPRequest.HTTPClientIP"]);
}
