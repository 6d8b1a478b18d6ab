// A simulated LAN inside the test's own network namespace: a second namespace
// reached through a veth pair, the test's end with an address of its own, the
// far end with the cameras' addresses. Sockets made by RunInside live in the
// far namespace; everything is gone when the test process ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testsupport {

class VethLan {
public:
    // hostIf/hostCidr: the test's end ("va0", "10.77.0.1/24"); peerCidrs:
    // addresses of the far end ("10.77.0.11/24", ...).
    VethLan(std::string hostIf, std::string hostCidr, std::vector<std::string> peerCidrs);
    ~VethLan();
    VethLan(const VethLan&) = delete;
    VethLan& operator=(const VethLan&) = delete;

    bool Ok() const { return m_ok; }
    // Runs fn on a thread inside the far namespace and waits for it.
    void RunInside(const std::function<void()>& fn) const;
    // Runs a shell command inside the far namespace; its exit status.
    int Shell(const std::string& command) const;
    const std::string& HostInterface() const { return m_hostIf; }

private:
    std::string m_hostIf;
    int m_nsFd = -1;
    bool m_ok = false;
};

}  // namespace testsupport
