#include "ListenCheck.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

ListenProblem problemOf(int error) {
    switch (error) {
    case 0:
        return ListenProblem::None;
    case EADDRINUSE:
        return ListenProblem::PortTaken;
    case EADDRNOTAVAIL:
        return ListenProblem::AddressNotLocal;
    case EACCES:
    case EPERM:
        return ListenProblem::NoPermission;
    default:
        return ListenProblem::Unknown;
    }
}

// Binds and listens as the server does (SO_REUSEADDR, so a port that only
// lingers in TIME_WAIT is not called taken), then lets go at once.
ListenProblem tryListen(const sockaddr* address, socklen_t length) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return problemOf(errno);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address->sa_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    int error = 0;
    if (::bind(fd, address, length) != 0 || ::listen(fd, 1) != 0)
        error = errno;
    ::close(fd);
    return problemOf(error);
}

} // namespace

ListenProblem checkListen(const std::string& address, int port) {
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1)
        return tryListen(reinterpret_cast<const sockaddr*>(&v4), sizeof v4);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1)
        return tryListen(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
    // Besides addresses the server takes interface names; anything else
    // names nothing on this machine.
    if (::if_nametoindex(address.c_str()) == 0)
        return ListenProblem::AddressNotLocal;
    return ListenProblem::Unknown;
}
