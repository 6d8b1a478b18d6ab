// orvalis-hl-initstring: makes "DAS-" init strings for our own servers and
// checks given ones.
//   orvalis-hl-initstring --das N [--server IP]... [--dns NAME]... [--prefixes P|all] [--suffix S]
//   orvalis-hl-initstring --check STRING
#include "p2p/engine/HlInitString.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Prints the usage and also returns the exit status, so main can leave with it in one statement.
// The 2 stays apart from the 1 that --check gives for a string that does not parse.
int Usage()
{
    std::fprintf(stderr, "usage: orvalis-hl-initstring --das N [--server IP]... [--dns NAME]... [--prefixes P|all] "
                         "[--suffix S]\n"
                         "       orvalis-hl-initstring --check STRING\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    hl::InitStringContent content;
    bool haveDas = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Every option takes a value, so a word in last place, known or not, ends in the usage
        // text.
        if (i + 1 >= argc)
            return Usage();
        std::string value = argv[++i];
        // Answers at once: arguments after the string are not read, and options accepted before it
        // do not change the output.
        if (arg == "--check") {
            hl::InitConfig cfg;
            int rc = hl::ParseInitString(value, cfg);
            if (rc != 0) {
                std::printf("invalid %d\n", rc);
                return 1;
            }
            std::printf("das %d\nprefixes %s\ndns %s\n", cfg.das, cfg.prefixes.c_str(), cfg.dnsNames.c_str());
            for (auto& s : cfg.servers)
                std::printf("server %s\n", s.c_str());
            return 0;
        }
        if (arg == "--das") {
            char* end = nullptr;
            long das = std::strtol(value.c_str(), &end, 10);
            // *end is not zero when text follows the digits, as in "12x". The upper bound is the
            // largest 32-bit int, so the cast below keeps the value.
            if (*end || das < 0 || das > 0x7FFFFFFF)
                return Usage();
            content.das = int(das);
            haveDas = true;
        } else if (arg == "--server") {
            std::uint8_t ip[4];
            // Just a test of the text: the four bytes are dropped and the address is stored as
            // typed.
            if (!hl::ParseIpv4(value, ip)) {
                std::fprintf(stderr, "not an IPv4 address: %s\n", value.c_str());
                return 2;
            }
            content.servers.push_back(value);
        } else if (arg == "--dns") {
            // Repeated names are joined with a plus: "--dns a --dns b" gives "a+b".
            content.dnsNames += (content.dnsNames.empty() ? "" : "+") + value;
        } else if (arg == "--prefixes") {
            content.prefixes = value;
        } else if (arg == "--suffix") {
            content.keySuffix = value;
        } else {
            return Usage();
        }
    }
    // 0 is an accepted das, so a flag and not the value tells whether one was given.
    if (!haveDas)
        return Usage();
    std::printf("%s\n", hl::GenerateInitString(content).c_str());
    return 0;
}
