#include "morvath/util/NetUtil.h"

#include <Poco/Net/IPAddress.h>
#include <Poco/Net/NetworkInterface.h>

namespace Nerova {
namespace Util {

bool isPrivateIPv4(const std::string& address) {
    Poco::Net::IPAddress ip;
    if (!Poco::Net::IPAddress::tryParse(address, ip) || ip.family() != Poco::Net::IPAddress::IPv4) return false;
    return ip.isSiteLocal();
}

bool getPrivateIPAddress(std::string& address, bool /*flag*/) {
    try {
        for (const Poco::Net::NetworkInterface& nic : Poco::Net::NetworkInterface::list(true, true)) {
            if (nic.isLoopback()) continue;
            for (const auto& entry : nic.addressList()) {
                const Poco::Net::IPAddress& ip = entry.get<Poco::Net::NetworkInterface::IP_ADDRESS>();
                if (ip.family() == Poco::Net::IPAddress::IPv4 && ip.isSiteLocal()) {
                    address = ip.toString();
                    return true;
                }
            }
        }
    } catch (Poco::Exception&) {
    }
    return false;
}

} // namespace Util
} // namespace Nerova
