#include "morvath/http/RequestBuilder.h"

#include "common/Constants.h"

#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/IPAddress.h>
#include <Poco/String.h>
#include <Poco/UUIDGenerator.h>

namespace Nerova {
namespace System {

namespace {

bool isLoopback(const Poco::Net::IPAddress& address) {
    if (address.isLoopback()) return true;
    // An IPv4 peer on a dual-stack socket: ::ffff:127.x.x.x
    return address.isIPv4Mapped() && Poco::startsWith(address.toString(), std::string("::ffff:127."));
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

bool isLoopbackName(const std::string& name) {
    if (Poco::icompare(name, "localhost") == 0) return true;
    Poco::Net::IPAddress address;
    return Poco::Net::IPAddress::tryParse(name, address) && isLoopback(address);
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
    if (request.has("Origin")) {
        // Same origin: this server as the browser addressed it.
        const std::string origin = Poco::toLower(Poco::trim(request.get("Origin")));
        if (!request.has("Host") || origin != "http://" + Poco::toLower(request.getHost())) return true;
    }
    return false;
}

bool RequestBuilder::isLocalRequest(Poco::Net::HTTPServerRequest& request) {
    if (!isLoopback(request.clientAddress().host())) return false;
    // A page of another site whose name was made to resolve to 127.0.0.1 reaches us from
    // loopback and looks same-origin to itself; only a loopback name in "Host" rules that out.
    if (request.has("Host") && !isLoopbackName(hostName(request.getHost()))) return false;
    return !isCrossSite(request);
}

boost::shared_ptr<Data::Message> RequestBuilder::build(Poco::Net::HTTPServerRequest& request, const Target& target,
                                                       const std::string& body) {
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
    row[HTTP_CLIENT_IP] = Data::VariantField(client.host().toString());
    row[HTTP_CLIENT_PORT] = Data::VariantField(static_cast<int>(client.port()));
    row[HTTP_HOST_IP] = Data::VariantField(client.host().toString());
    row[HTTP_HOST_PORT] = Data::VariantField(static_cast<int>(client.port()));
    row[HTTP_FULL_URL] = Data::VariantField("http://" + host + target.rawPath);

    msg->m_authKey.m_authSource = Data::AuthKey::SOURCE_LISTENER;
    std::string scheme;
    std::string credentials;
    // A browser sends remembered Basic credentials with requests that other sites make it send:
    // such a request may read what a guest may read, never write with a guest's login.
    const bool readOnly = request.getMethod() == Poco::Net::HTTPRequest::HTTP_GET ||
                          request.getMethod() == Poco::Net::HTTPRequest::HTTP_HEAD;
    if (basicCredentials(request, scheme, credentials) && (readOnly || !isCrossSite(request))) {
        const std::string peer = client.host().toString();
        const CredentialChecker::Identity identity = m_credentials.check(credentials, peer);
        // A plug-in that tests the credentials itself must not be a way round the lock.
        if (!m_credentials.attempts().isLocked(peer)) {
            row[HTTP_CRED_SCHEME] = Data::VariantField(scheme);
            row[HTTP_CRED_INFO] = Data::VariantField(credentials);
        }
        // The owner's rights never travel with another site's request.
        const bool forgedOwner = identity.role >= Data::AuthKey::ROLE_OWNER && isCrossSite(request);
        msg->m_authKey.m_authRole = forgedOwner ? Data::AuthKey::ROLE_ANONYMOUS : identity.role;
        if (!forgedOwner) msg->m_authKey.m_authUserName = identity.userName;
    }
    msg->m_authKey.m_authLocation = isLocalRequest(request) ? Data::AuthKey::LOCATION_SERVER : 0;

    (*msg)[SYNC_PROXY_SERVICE][SYNC_TOKEN] = Data::VariantField(Poco::UUIDGenerator::defaultGenerator().createRandom().toString());
    if (!body.empty()) msg->setRawData(body.data(), body.size());
    return msg;
}

} // namespace System
} // namespace Nerova
