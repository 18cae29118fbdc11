#pragma once

#include <string>

namespace Nerova {
namespace Data {

// This server as its peers and guests know it.
struct PeerID {
    std::string m_hostName;
    std::string m_address;
    std::string m_port;
    // The sharer's name shown to guests.
    std::string m_name;
};

} // namespace Data
} // namespace Nerova
