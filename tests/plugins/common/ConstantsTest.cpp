// A unit's other headers may pull the common part in first; the defaults must still arrive.
#include "common/Constants.h"
#define NEROVA_WITH_DEFAULTS
#include "common/Constants.h"

#include <gtest/gtest.h>

namespace {

// One row of the table below: the constant's name as text, its address and the value it must have.
struct NamedConstant {
    const char* name;
    const std::string* constant;
    const char* value;
};

// #c turns the identifier into text, so a failed row prints the constant's name. &c needs a real
// std::string object, so a constant turned into a macro or a char array would no longer compile.
#define NAMED(c, v) NamedConstant{#c, &c, v}

TEST(ConstantsTest, NamesFollowTheValuesTheyCarry) {
    // A value that occurs again gets a numbered name: HTTPRequest appears under HTTP_REQUEST and
    // HTTP_REQUEST_2. In DEFAULT_1 the digit is the value itself.
    const NamedConstant table[] = {
        NAMED(PLUGIN_TYPE_CORE_PLUGIN, "CorePlugin"),
        NAMED(CORE_CFG_LAN_XFER_SIZE, "LAN_XFer_Size"),
        NAMED(SVC_UPNP_SERVICE, "UPnPService"),
        NAMED(SVC_SYNC_PROXY_SERVICE, "SyncProxyService"),
        NAMED(SVC_INOTIFYSERVICE, "inotifyservice"),
        NAMED(NET_NUM_PEER_IDS, "NumPeerIDs"),
        NAMED(NET_DH_HANDSHAKE, "DHHandshake"),
        NAMED(EVT_NETWORK_ONLINE, "NETWORK ONLINE"),
        NAMED(HTTP_REQUEST, "HTTPRequest"),
        NAMED(HTTP_REQUEST_2, "HTTPRequest"),
        NAMED(HTTP_FULL_URL, "HTTPFullURL"),
        NAMED(HTTP_CONTENT_TYPE, "Content-Type"),
        NAMED(HTTP_HOST_IP, "HTTPHostIP"),
        NAMED(FT_FILE_TX_REQ, "FILE_TX_REQ"),
        NAMED(FT_FILE_TX_REQ_2, "FILE_TX_REQ"),
        NAMED(SYNC, "SYNC"),
        NAMED(SYNC_CANCELSYNC, "CANCELSYNC"),
        NAMED(SYNC_PROXY_SERVICE, "SyncProxyService"),
        NAMED(SYNC_TOKEN, "Token"),
        NAMED(TIMER, "TIMER"),
        NAMED(TIMER_SERVICE, "TimerService"),
        NAMED(TIMER_SERVICE_2, "Service"),
        NAMED(EVTN_EVENT_NAME, "EVENT_NAME"),
        NAMED(EVTN_EVENT_NAME_2, "EventName"),
        NAMED(MAIL_S_PATH, "S_PATH"),
        NAMED(DEFAULT_NEROVA_LOG, "nerova.log"),
        NAMED(DEFAULT_1_DAYS, "1 days"),
        NAMED(DEFAULT_PLUGINDATA, "plugindata"),
        NAMED(DEFAULT_1, "1"),
        NAMED(DEFAULT_0, "0"),
        NAMED(DEFAULT_0_2, "0"),
        NAMED(DEFAULT_EMPTY, ""),
        NAMED(DEFAULT_EMPTY_2, ""),
        NAMED(DEFAULT_EMPTY_3, ""),
        NAMED(DEFAULT_EMPTY_4, ""),
        NAMED(DEFAULT_ENGLISH, "english"),
    };
    for (const NamedConstant& c : table) {
        EXPECT_EQ(*c.constant, c.value) << c.name;
    }
}

TEST(ConstantsTest, SpecialCharactersHoldOneBackslash) {
    EXPECT_EQ(HTTP_SPECIAL_CHARS, "#:?/\\$@!^&*()-;'><=+");
    EXPECT_EQ(HTTP_SPECIAL_CHARS.size(), 20u);
}

TEST(ConstantsTest, DuplicateValuesAreSeparateObjects) {
    EXPECT_NE(&HTTP_REQUEST, &HTTP_REQUEST_2);
    EXPECT_EQ(HTTP_REQUEST, HTTP_REQUEST_2);
}

// These two are copied from other constants during static initialisation.
TEST(ConstantsTest, AliasesCarryTheirSourceValue) {
    // Comparing with the source alone would also pass if both strings were empty, so the literal
    // below pins the value.
    EXPECT_EQ(DIRMON_DIR_MONITOR_SERVICE, SVC_DIR_MONITOR_SERVICE);
    EXPECT_EQ(DIRMON_DIR_MONITOR_SERVICE, "DirMonitorService");
    EXPECT_EQ(DIRMON_INOTIFYSERVICE, SVC_INOTIFYSERVICE);
}

TEST(ConstantsTest, ServiceAddressesKeepTheirPaths) {
    // rfind with position 0 can match only at the start, so a result of 0 means the address begins
    // with that scheme.
    EXPECT_EQ(DEFAULT_RELAY_URL.rfind("https://", 0), 0u);
    EXPECT_EQ(DEFAULT_DS_URL.rfind("https://", 0), 0u);
    EXPECT_EQ(DEFAULT_WEBSITE_URL.rfind("http://", 0), 0u);
    const std::string relayPath = "/api/relay/getrelay.php";
    const std::string dsPath = "/api/ds/nerovads.php";
    // size() is unsigned: without these checks a short address would make the subtraction below
    // wrap.
    ASSERT_GT(DEFAULT_RELAY_URL.size(), relayPath.size());
    ASSERT_GT(DEFAULT_DS_URL.size(), dsPath.size());
    const std::string relayServer = DEFAULT_RELAY_URL.substr(0, DEFAULT_RELAY_URL.size() - relayPath.size());
    // Confirms that what was cut off really was relayPath; the next line then shows that both
    // addresses share one server.
    EXPECT_EQ(DEFAULT_RELAY_URL, relayServer + relayPath);
    EXPECT_EQ(DEFAULT_DS_URL, relayServer + dsPath);
    EXPECT_FALSE(DEFAULT_DIAG_HOST.empty());
    EXPECT_EQ(DEFAULT_DIAG_HOST.find('/'), std::string::npos);
}

} // namespace
