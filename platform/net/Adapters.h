// The network adapters Linux reports (getifaddrs), in the system's order:
// what LAN discovery needs of each one that is up.
#pragma once

#include <string>
#include <vector>

namespace net {

struct Adapter {
    std::string name;               // interface name, e.g. "eth0"
    std::string description;        // Linux has none; the name again
    std::string mac;                // upper-case hex, no separators; "" when unknown
    std::string ipv4;               // the adapter's last IPv4 address, dotted
    std::vector<std::string> ipv6;  // its IPv6 addresses, in list order
};

// Every interface with IFF_UP that has at least one IPv4 address (an adapter
// without one has no address for a listener of its own and is left out).
// Order: the order getifaddrs lists the interfaces in.
std::vector<Adapter> ListUpAdapters();

}  // namespace net
