/*
 * Gathers what getifaddrs reports into one record per interface. The system lists one entry per
 * address, so an interface's hardware, IPv4 and IPv6 addresses arrive separately and are joined by
 * name. Interfaces without IPv4 are dropped only after the whole list is read, since their IPv4
 * entry may come later.
 */
#include "platform/net/Adapters.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <cstdio>

namespace net {

namespace {

// Two digits a byte, so 0A and 1B give "0A1B". The loop stops at eight because sll_addr holds no
// more.
std::string MacText(const sockaddr_ll* link)
{
    std::string text;
    for (int i = 0; i < link->sll_halen && i < 8; ++i) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02X", link->sll_addr[i]);
        text += byte;
    }
    return text;
}

}  // namespace

std::vector<Adapter> ListUpAdapters()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::vector<Adapter> all;
    // The reference is good only until the next call, as push_back may move the records.
    auto entryFor = [&all](const char* name) -> Adapter& {
        auto it = std::find_if(all.begin(), all.end(), [name](const Adapter& a) { return a.name == name; });
        if (it != all.end())
            return *it;
        all.push_back(Adapter{name, name, {}, {}, {}});
        return all.back();
    };
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_name || !(entry->ifa_flags & IFF_UP))
            continue;
        Adapter& adapter = entryFor(entry->ifa_name);
        // An interface can be listed without an address; its record then stays as it is.
        if (!entry->ifa_addr)
            continue;
        switch (entry->ifa_addr->sa_family) {
        case AF_INET: {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
                adapter.ipv4 = text;
            break;
        }
        case AF_INET6: {
            char text[INET6_ADDRSTRLEN] = {};
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text))
                adapter.ipv6.emplace_back(text);
            break;
        }
        case AF_PACKET: adapter.mac = MacText(reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr)); break;
        default: break;
        }
    }
    freeifaddrs(list);
    std::erase_if(all, [](const Adapter& a) { return a.ipv4.empty(); });
    return all;
}

}  // namespace net
