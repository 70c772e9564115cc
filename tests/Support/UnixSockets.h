#pragma once

// Unix-domain sockets as tests play a peer or a log with them.
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orveltest {

inline sockaddr_un UnixAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    return address;
}

// A socket of `type` bound at `path`, -1 on failure; a stream one listens
// with a queue of one and never accepts by itself.
inline int BoundUnixSocket(int type, const std::string& path)
{
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    const sockaddr_un address = UnixAddress(path);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
                    (type == SOCK_STREAM && ::listen(fd, 0) != 0))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A stream connection to `path`, -1 when refused; without waiting, -1 too
// when the listener's queue is full.
inline int ConnectUnixStream(const std::string& path, bool wait = true)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
    const sockaddr_un address = UnixAddress(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What a socket has waiting, read without waiting; `between` follows each
// read (a datagram's end).
inline std::string WaitingOn(int fd, const std::string& between = "")
{
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0;) {
        text.append(chunk, static_cast<size_t>(n));
        text += between;
    }
    return text;
}

} // namespace orveltest
