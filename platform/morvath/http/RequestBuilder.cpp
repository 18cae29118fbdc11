#include "morvath/http/RequestBuilder.h"

#include "morvath/http/ConnectionSocket.h"
#include "morvath/util/NetUtil.h"
#include "morvath/util/PublicURL.h"
#include "morvath/util/ServerSettings.h"

#include "common/Constants.h"

#include <Poco/Any.h>
#include <Poco/Logger.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/URI.h>
#include <Poco/UUIDGenerator.h>

#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace Nerova {
namespace System {

namespace {

// Random bytes from the system, taken a few hundred at a time by each thread: one system call
// serves many requests. False when the system gives none.
bool randomBytes(unsigned char* out, std::size_t size) {
    thread_local unsigned char pool[512];
    thread_local std::size_t left = 0;
    if (left < size) {
        if (::getrandom(pool, sizeof pool, 0) != static_cast<ssize_t>(sizeof pool)) return false;
        left = sizeof pool;
    }
    unsigned char* taken = pool + sizeof pool - left;
    std::memcpy(out, taken, size);
    // Bytes once given are not kept.
    std::memset(taken, 0, size);
    left -= size;
    return true;
}

// A fresh random (version 4) UUID text for the request's token.
std::string newToken() {
    unsigned char bytes[16];
    if (!randomBytes(bytes, sizeof bytes)) return Poco::UUIDGenerator::defaultGenerator().createRandom().toString();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += HEX[bytes[i] >> 4];
        text += HEX[bytes[i] & 0x0F];
    }
    return text;
}

// An IPv4 peer on a dual-stack socket in its IPv4 form, so that address rules see what it is.
std::string peerText(const Poco::Net::IPAddress& address) {
    // Poco calls every IPv4 address mapped as well.
    if (address.family() != Poco::Net::IPAddress::IPv6 || !address.isIPv4Mapped()) return address.toString();
    return Poco::Net::IPAddress(static_cast<const unsigned char*>(address.addr()) + 12, 4).toString();
}

// The host of a "Host" header: without its port, IPv6 literals without brackets.
std::string hostName(const std::string& host) {
    if (!host.empty() && host[0] == '[') {
        const std::string::size_type end = host.find(']');
        return end == std::string::npos ? host : host.substr(1, end - 1);
    }
    const std::string::size_type colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

// The port of a "Host" header, 80 when it names none.
std::string hostPort(const std::string& host) {
    const std::string::size_type end = host.empty() || host[0] != '[' ? 0 : host.find(']');
    const std::string::size_type colon = host.find(':', end == std::string::npos ? 0 : end);
    return colon == std::string::npos ? "80" : host.substr(colon + 1);
}

bool isLoopbackName(const std::string& name) {
    if (Poco::icompare(name, "localhost") == 0) return true;
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(name, address) && Util::isLoopbackAddress(address);
}

// Two host names for one place: equal names, or equal addresses however they are written.
bool sameHost(const std::string& a, const std::string& b) {
    if (Poco::icompare(a, b) == 0) return true;
    Poco::Net::IPAddress x;
    Poco::Net::IPAddress y;
    return Poco::Net::IPAddress::tryParse(a, x) && Poco::Net::IPAddress::tryParse(b, y) && x == y;
}

// "scheme://host:port" of a URL or origin, with the port always written; "" when it has none.
std::string originOf(const std::string& url) {
    try {
        const Poco::URI uri(url);
        if (uri.getScheme().empty() || uri.getHost().empty()) return "";
        return Poco::toLower(uri.getScheme() + "://" + uri.getHost() + ":" + std::to_string(uri.getPort()));
    } catch (Poco::Exception&) {
        return "";
    }
}

// This server as the browser addressed it, or under its public address.
bool isOwnOrigin(Poco::Net::HTTPServerRequest& request, const std::string& url) {
    const std::string origin = originOf(url);
    if (origin.empty()) return false;
    const std::string publicURL = Util::getPublicBaseURL();
    if (!publicURL.empty() && origin == originOf(publicURL)) return true;
    if (!request.has("Host")) return false;
    const std::string host = request.getHost();
    return origin == Poco::toLower("http://" + hostName(host) + ":" + hostPort(host));
}

// Said once each time the kernel starts refusing the look-up, not once per connection.
std::atomic<bool> g_lookupRefused{false};

// The uid of the process owning the peer's end of a loopback connection, looked up once per
// connection; -1 when it cannot be found, and when the kernel will not say.
long peerUid(Poco::Net::HTTPServerRequest& request) {
    Poco::Net::HTTPServerRequestImpl* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (impl && !impl->session().sessionData().empty()) return Poco::AnyCast<long>(impl->session().sessionData());
    const Util::SocketOwner owner = Util::tcpSocketOwner(request.clientAddress(), request.serverAddress());
    if (owner.answer != Util::SocketOwner::REFUSED) {
        g_lookupRefused.store(false);
    } else if (!g_lookupRefused.exchange(true)) {
        Poco::Logger::get("HTTP").error("The kernel will not tell who owns a connection (" + owner.reason +
                                        "): no request from this machine counts as the owner's own");
    }
    const long found = owner.answer == Util::SocketOwner::FOUND ? static_cast<long>(owner.uid) : -1;
    if (impl) impl->session().attachSessionData(Poco::Any(found));
    return found;
}

// "name:password" of Basic credentials; false for another scheme or a malformed value.
bool basicCredentials(Poco::Net::HTTPServerRequest& request, std::string& scheme, std::string& info) {
    if (!request.hasCredentials()) return false;
    std::string authInfo;
    request.getCredentials(scheme, authInfo);
    if (Poco::icompare(scheme, "Basic") != 0) return false;
    try {
        Poco::Net::HTTPBasicCredentials credentials(authInfo);
        info = credentials.getUsername() + ":" + credentials.getPassword();
        return true;
    } catch (Poco::Exception&) {
        return false;
    }
}

} // namespace

RequestBuilder::RequestBuilder(CredentialChecker& credentials) : m_credentials(credentials) {}

bool RequestBuilder::isCrossSite(Poco::Net::HTTPServerRequest& request) {
    if (request.has("Sec-Fetch-Site")) {
        const std::string site = Poco::toLower(Poco::trim(request.get("Sec-Fetch-Site")));
        if (site != "none" && site != "same-origin") return true;
    }
    if (request.has("Origin")) return !isOwnOrigin(request, Poco::trim(request.get("Origin")));
    // Older browsers send neither header, but name the page a request came from.
    if (!request.has("Sec-Fetch-Site") && request.has("Referer")) return !isOwnOrigin(request, Poco::trim(request.get("Referer")));
    return false;
}

bool RequestBuilder::namesThisServer(Poco::Net::HTTPServerRequest& request) {
    if (!request.has("Host")) return false;
    const std::string name = hostName(request.getHost());
    if (isLoopbackName(name) || sameHost(name, request.serverAddress().host().toString())) return true;
    const std::string listen = ServerSettings::listenAddress();
    if (listen != "0.0.0.0" && listen != "::" && sameHost(name, listen)) return true;
    const std::string publicURL = Util::getPublicBaseURL();
    if (publicURL.empty()) return false;
    try {
        return sameHost(name, Poco::URI(publicURL).getHost());
    } catch (Poco::Exception&) {
        return false;
    }
}

bool RequestBuilder::isLocalRequest(Poco::Net::HTTPServerRequest& request) {
    if (!Util::isLoopbackAddress(request.clientAddress().host())) return false;
    // A page of another site whose name was made to resolve to 127.0.0.1 reaches us from
    // loopback and looks same-origin to itself; only a loopback name in "Host" rules that out.
    if (request.has("Host") && !isLoopbackName(hostName(request.getHost()))) return false;
    if (isCrossSite(request)) return false;
    // Any account of a shared machine reaches loopback; only the server's own user is local.
    static const long self = static_cast<long>(::geteuid());
    return peerUid(request) == self;
}

boost::shared_ptr<Data::Message> RequestBuilder::build(Poco::Net::HTTPServerRequest& request, const Target& target) {
    boost::shared_ptr<Data::Message> msg(new Data::Message(target.service, target.operation));
    msg->m_fromService = SVC_COREHTTPSERVICE;
    Data::VariantRow& row = (*msg)[HTTP_REQUEST];
    row[HTTP_REQUEST_2] = Data::VariantField(target.rawQuery);
    row[HTTP_METHOD] = Data::VariantField(request.getMethod());
    if (request.has("User-Agent")) row[HTTP_USER_AGENT] = Data::VariantField(request.get("User-Agent"));

    const Poco::Net::SocketAddress server = request.serverAddress();
    const Poco::Net::SocketAddress client = request.clientAddress();
    const std::string host = request.has("Host") ? request.getHost() : server.toString();
    row[HTTP_HOST_NAME] = Data::VariantField(hostName(host));
    row[HTTP_SERVER_IP] = Data::VariantField(server.host().toString());
    row[HTTP_SERVER_PORT] = Data::VariantField(static_cast<int>(server.port()));
    row[HTTP_CLIENT_IP] = Data::VariantField(peerText(client.host()));
    row[HTTP_CLIENT_PORT] = Data::VariantField(static_cast<int>(client.port()));
    row[HTTP_HOST_IP] = Data::VariantField(peerText(client.host()));
    row[HTTP_HOST_PORT] = Data::VariantField(static_cast<int>(client.port()));
    row[HTTP_FULL_URL] = Data::VariantField("http://" + host + target.rawPath);

    msg->m_authKey.m_authSource = Data::AuthKey::SOURCE_LISTENER;
    // Also without credentials: a plug-in that would ask for them says instead that it is no use.
    msg->m_authKey.m_loginPausedSeconds = m_credentials.secondsLocked(client.host().toString());
    std::string scheme;
    std::string credentials;
    // A browser sends remembered Basic credentials with requests that other sites make it send:
    // such a request may read what a guest may read, never write with a guest's login.
    const bool readOnly = request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET ||
                          request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
    const bool carried = basicCredentials(request, scheme, credentials);
    if (carried && (readOnly || !isCrossSite(request))) {
        const std::string peer = client.host().toString();
        const CredentialChecker::Identity identity = m_credentials.check(credentials, peer);
        // A plug-in that tests the credentials itself must not be a way round the lock.
        if (!m_credentials.isLocked(peer)) {
            row[HTTP_CRED_SCHEME] = Data::VariantField(scheme);
            // The share plug-in checks a guest's password itself; the owner's, right or wrong,
            // stays with the core. No guest can have the owner's name.
            const std::string name = credentials.substr(0, credentials.find(':'));
            row[HTTP_CRED_INFO] = Data::VariantField(name == ServerSettings::ownerName() ? name + ":" : credentials);
        }
        // The owner's rights never travel with another site's request, nor to a name of another
        // site made to resolve to this server.
        const bool forgedOwner = identity.role >= Data::AuthKey::ROLE_OWNER && (isCrossSite(request) || !namesThisServer(request));
        msg->m_authKey.m_authRole = forgedOwner ? Data::AuthKey::ROLE_ANONYMOUS : identity.role;
        if (!forgedOwner) msg->m_authKey.m_authUserName = identity.userName;
    }
    msg->m_authKey.m_authLocation = isLocalRequest(request) ? Data::AuthKey::LOCATION_SERVER : 0;
    // The connection's threads were given for the credentials in the head: it learns whether they counted.
    if (ConnectionSocket* socket = ConnectionSocket::of(request))
        socket->noteLogin(carried, msg->m_authKey.m_authRole > Data::AuthKey::ROLE_ANONYMOUS);

    (*msg)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = Data::VariantField(newToken());
    return msg;
}

} // namespace System
} // namespace Nerova
