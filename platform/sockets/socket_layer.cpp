#include "platform/sockets/socket_layer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

namespace {

// g++ defines _GNU_SOURCE, which selects the GNU strerror_r: it returns the
// text, which may be a static string rather than the caller's buffer. The
// XSI form returns an int and fills the buffer. One overload per form keeps
// the code right under either.
[[maybe_unused]] const char* PickErrorText(const char* result, const char*)
{
    return result;
}
[[maybe_unused]] const char* PickErrorText(int result, const char* buffer)
{
    return result == 0 ? buffer : "unknown error";
}

}  // namespace

int SocketResolveIPv4(const char* host, in_addr* address)
{
    if (!host || !*host || !address)
        return EAI_NONAME;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0)
        return rc;
    rc = EAI_NONAME;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr && a->ai_addrlen >= sizeof(sockaddr_in)) {
            *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr;
            rc = 0;
            break;
        }
    }
    freeaddrinfo(found);
    return rc;
}

std::string SocketResolveErrorText(int code)
{
    return gai_strerror(code);
}

int SocketOpen()
{
    return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

int SocketConnectStart(int fd, const sockaddr_in& address)
{
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    return errno == EINPROGRESS || errno == EINTR ? 1 : -1;
}

int SocketConnectResult(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return -1;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

long long SocketNowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int SocketWait(int fd, short events, long long timeoutMs, short* revents)
{
    long long end = SocketNowMs() + (timeoutMs > 0 ? timeoutMs : 0);
    for (;;) {
        long long left = end - SocketNowMs();
        if (left < 0)
            left = 0;
        pollfd p{fd, events, 0};
        int rc = poll(&p, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (rc > 0) {
            if (revents)
                *revents = p.revents;
            return 1;
        }
        if (rc == 0) {
            if (SocketNowMs() >= end)
                return 0;
            continue;  // a wait longer than INT_MAX ms goes on
        }
        if (errno != EINTR)
            return -1;
    }
}

long SocketSend(int fd, const void* data, size_t length)
{
    for (;;) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n >= 0)
            return n == 0 && length > 0 ? kSocketWouldBlock : static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kSocketWouldBlock : -1;
    }
}

long SocketReceive(int fd, void* data, size_t length)
{
    for (;;) {
        ssize_t n = recv(fd, data, length, 0);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? kSocketWouldBlock : -1;
    }
}

void SocketShutdown(int fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_RDWR);
}

void SocketClose(int fd)
{
    if (fd >= 0)
        close(fd);
}

std::string SocketErrorText(int error)
{
    char buffer[256] = {0};
    return PickErrorText(strerror_r(error, buffer, sizeof buffer), buffer);
}
