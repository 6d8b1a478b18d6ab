/*
 * Builds the far namespace on a short-lived thread, since unshare and setns move only the calling
 * thread, and keeps it reachable through m_nsFd. RunInside enters it on a new thread per call, and
 * Shell runs its command that way, because a child process inherits its starter's namespace.
 */
#include "VethLan.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace testsupport {

namespace {

int Run(const std::string& command)
{
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return status;
}

}  // namespace

VethLan::VethLan(std::string hostIf, std::string hostCidr, std::vector<std::string> peerCidrs)
    : m_hostIf(std::move(hostIf))
{
    // Linux caps interface names at 15 characters, so hostIf can have at most 14: "va0" gives
    // "va0p".
    const std::string peerIf = m_hostIf + "p";
    bool inside = false;
    std::thread maker([&] {
        if (::unshare(CLONE_NEWNET) != 0)
            return;
        // The open descriptor keeps the namespace alive after this thread ends; /proc/self would
        // name the main thread's instead.
        m_nsFd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        // The pair is made from inside, its other end placed in the test's
        // own namespace (the process's main thread lives there).
        inside = m_nsFd >= 0 && Run("ip link set lo up") == 0 &&
                 Run("ip link add " + peerIf + " type veth peer name " + m_hostIf + " netns " +
                     std::to_string(::getpid())) == 0;
        for (const std::string& cidr : peerCidrs)
            inside = inside && Run("ip addr add " + cidr + " dev " + peerIf) == 0;
        inside = inside && Run("ip link set " + peerIf + " up") == 0;
    });
    maker.join();
    m_ok = inside && Run("ip addr add " + hostCidr + " dev " + m_hostIf) == 0 &&
           Run("ip link set " + m_hostIf + " up") == 0;
}

VethLan::~VethLan()
{
    // Deleting one end of a veth pair removes the other too.
    Run("ip link del " + m_hostIf);
    if (m_nsFd >= 0)
        ::close(m_nsFd);
}

void VethLan::RunInside(const std::function<void()>& fn) const
{
    std::thread worker([&] {
        if (::setns(m_nsFd, CLONE_NEWNET) == 0)
            fn();
    });
    worker.join();
}

int VethLan::Shell(const std::string& command) const
{
    // Stays -1 if setns fails, as the command then never runs.
    int status = -1;
    RunInside([&] { status = Run(command); });
    return status;
}

}  // namespace testsupport
