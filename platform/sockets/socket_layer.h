#pragma once
// POSIX stand-in for the Winsock calls of the raw-socket HTTP client
// (WSAStartup/WSACleanup, socket, connect, select, send, recv, shutdown,
// closesocket, gethostbyname, the socket error texts).
//
// Contract:
// - Sockets are IPv4 TCP, non-blocking and close-on-exec from creation, so
//   every wait is a poll() bounded by the caller: no connect, send or
//   receive can hold the thread longer than the caller allows.
// - Waits use poll(), never select(): FD_SET on a descriptor of 1024 or
//   more writes outside the fd_set, and with _FORTIFY_SOURCE glibc aborts
//   the process instead. A host with many open files reaches such
//   descriptors.
// - Sends use MSG_NOSIGNAL: a peer's reset gives EPIPE or ECONNRESET, never
//   SIGPIPE, and the process's signal dispositions are never touched.
// - EINTR is retried (poll with the time that remains). close() is never
//   retried: Linux releases the descriptor even when close reports EINTR,
//   so a retry could close a descriptor another thread was just given.
// - Name resolution cannot be bounded by the caller: glibc's resolver
//   bounds it by its own options (by default 5 s per try and 2 tries per
//   server of /etc/resolv.conf).
// - Failures return -1 with errno set, as the POSIX calls do; nothing here
//   keeps state, so nothing needs starting or finishing.
#include <netinet/in.h>

#include <cstddef>
#include <string>

// Resolves `host` to its first IPv4 address (getaddrinfo with AF_INET and
// SOCK_STREAM; thread-safe). 0, or the EAI_* code with `address` untouched.
int SocketResolveIPv4(const char* host, in_addr* address);
// The text of an EAI_* code of SocketResolveIPv4.
std::string SocketResolveErrorText(int code);

// A new IPv4 TCP socket, non-blocking and close-on-exec; -1 on failure.
int SocketOpen();

// Starts connecting: 0 when connected at once, 1 when the connection is
// under way (wait for POLLOUT, then SocketConnectResult), -1 on failure. A
// connect interrupted by a signal goes on in the background, so EINTR is
// "under way" too.
int SocketConnectStart(int fd, const sockaddr_in& address);
// After the socket turned writable: 0 when connected, else -1 with errno
// set to the connection's error (SO_ERROR).
int SocketConnectResult(int fd);

// Waits up to `timeoutMs` (at least 0) for `events` (POLLIN, POLLOUT).
// 1 with the returned events in `revents` (POLLERR, POLLHUP and POLLNVAL
// included), 0 when the time passed, -1 on failure.
int SocketWait(int fd, short events, long long timeoutMs, short* revents);

// Milliseconds of a monotonic clock, for deadlines.
long long SocketNowMs();

constexpr long kSocketWouldBlock = -2;

// send(MSG_NOSIGNAL): bytes sent (> 0), kSocketWouldBlock when the send
// buffer is full, -1 on failure.
long SocketSend(int fd, const void* data, size_t length);
// recv: bytes received (> 0), 0 at the peer's orderly close,
// kSocketWouldBlock when nothing is there yet, -1 on failure.
long SocketReceive(int fd, void* data, size_t length);

// shutdown(SHUT_RDWR); its failure says nothing the caller could act on.
void SocketShutdown(int fd);
// close(), once; a negative descriptor is ignored.
void SocketClose(int fd);

// The system's text for an errno value (strerror_r, GNU or XSI form).
std::string SocketErrorText(int error);
