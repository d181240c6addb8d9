#include "localname.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "logging.h"
#include "utilities.h"

namespace {

// An IPv4 address mapped into IPv6 becomes the plain IPv4 address, so that
// it is looked up under its IPv4 name.
void normalise_mapped_ipv4(sockaddr_storage& addr, socklen_t& len) {
    if (addr.ss_family != AF_INET6) return;
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(addr);
    if (!IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr)) return;
    debug3("Normalising mapped IPv4 in IPv6 address");
    sockaddr_in a4{};
    a4.sin_family = AF_INET;
    a4.sin_port = a6.sin6_port;
    std::memcpy(&a4.sin_addr, a6.sin6_addr.s6_addr + 12, sizeof a4.sin_addr);
    std::memcpy(&addr, &a4, sizeof a4);
    len = sizeof a4;
}

// The name of the socket's local address; a numeric answer does not count.
std::optional<std::string> get_socket_address(int fd) {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return std::nullopt;
    normalise_mapped_ipv4(addr, len);
    char name[NI_MAXHOST];
    const int flags = NI_NAMEREQD;
    int r = ::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, name, sizeof name,
                          nullptr, 0, flags);
    if (r != 0) {
        error("get_socket_address: getnameinfo %d failed: %s", flags, resolver_error_text(r));
        return std::nullopt;
    }
    return std::string(name);
}

}  // namespace

std::optional<std::string> get_local_name(int fd) {
    if (auto name = get_socket_address(fd)) return name;
    char name[HOST_NAME_MAX + 1];
    if (::gethostname(name, sizeof name) != 0) {
        log_verbose("get_local_name: gethostname: %s", std::strerror(errno));
        return std::nullopt;
    }
    name[sizeof name - 1] = '\0';
    return std::string(name);
}
