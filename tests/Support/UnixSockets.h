#pragma once

// Unix-domain sockets as tests play a peer or a log with them.
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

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

// The ways a socket's name goes from under the process that bound it: its
// folder cleaned away, the socket removed, a dead socket of `type` put in
// its place. Each one spoils the name as it is now.
struct SNameSpoil {
    const char* what;
    std::function<void()> spoil;
};
inline std::vector<SNameSpoil> WaysANameGoes(const std::filesystem::path& folder, const std::filesystem::path& socket,
                                             int type)
{
    namespace fs = std::filesystem;
    return {
        {"the folder removed", [folder] { fs::remove_all(folder); }},
        {"the socket removed", [socket] { fs::remove(socket); }},
        {"a dead socket in its place",
         [socket, type] {
             fs::remove(socket);
             ::close(BoundUnixSocket(type, socket));
         }},
    };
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
