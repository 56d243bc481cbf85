// The socket stand-in on connected socket pairs (no listener): signals,
// would-block results, bounded waits and error texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/sockets/socket_layer.h"

namespace {

struct Pair
{
    int fd[2] = {-1, -1};
    Pair() { EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd)); }
    ~Pair()
    {
        SocketClose(fd[0]);
        SocketClose(fd[1]);
    }
};

TEST(SocketLayer, SendingToAClosedPeerFailsWithoutSigpipe)
{
    // With the default disposition a SIGPIPE ends this process; send must
    // give EPIPE instead.
    struct sigaction old
    {};
    struct sigaction dfl
    {};
    dfl.sa_handler = SIG_DFL;
    ASSERT_EQ(0, sigaction(SIGPIPE, &dfl, &old));
    Pair pair;
    SocketClose(pair.fd[1]);
    pair.fd[1] = -1;
    errno = 0;
    EXPECT_EQ(-1, SocketSend(pair.fd[0], "x", 1));
    EXPECT_EQ(EPIPE, errno);
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(SocketLayer, ReportsWouldBlockAndTheOrderlyClose)
{
    Pair pair;
    char byte = 0;
    EXPECT_EQ(kSocketWouldBlock, SocketReceive(pair.fd[0], &byte, 1));
    short revents = 0;
    EXPECT_EQ(0, SocketWait(pair.fd[0], POLLIN, 50, &revents)) << "nothing came within 50 ms";
    EXPECT_EQ(1, SocketSend(pair.fd[1], "y", 1));
    EXPECT_EQ(1, SocketWait(pair.fd[0], POLLIN, 1000, &revents));
    EXPECT_TRUE(revents & POLLIN);
    EXPECT_EQ(1, SocketReceive(pair.fd[0], &byte, 1));
    EXPECT_EQ('y', byte);
    // A full send buffer is "would block", not a failure.
    std::string block(65536, 'z');
    long n = 0;
    for (int i = 0; i < 1000 && n != kSocketWouldBlock; ++i)
        n = SocketSend(pair.fd[1], block.data(), block.size());
    EXPECT_EQ(kSocketWouldBlock, n);
    EXPECT_EQ(0, SocketWait(pair.fd[1], POLLOUT, 20, &revents));
    SocketClose(pair.fd[1]);
    pair.fd[1] = -1;
    // The peer's close: readable (POLLHUP), then the data, then 0.
    EXPECT_EQ(1, SocketWait(pair.fd[0], POLLIN, 1000, &revents));
    char sink[65536];
    while ((n = SocketReceive(pair.fd[0], sink, sizeof sink)) > 0) {}
    EXPECT_EQ(0, n);
}

TEST(SocketLayer, ConnectsWithoutBlockingAndReportsRefusal)
{
    int fd = SocketOpen();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9);  // discard: nothing listens in the test machines
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = SocketConnectStart(fd, address);
    if (rc == 1) {
        short revents = 0;
        ASSERT_EQ(1, SocketWait(fd, POLLOUT, 5000, &revents));
        rc = SocketConnectResult(fd);
    }
    EXPECT_EQ(-1, rc);
    EXPECT_EQ(ECONNREFUSED, errno);
    SocketClose(fd);
}

TEST(SocketLayer, ResolvesAndNamesErrors)
{
    in_addr address{};
    ASSERT_EQ(0, SocketResolveIPv4("localhost", &address));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), address.s_addr);
    ASSERT_EQ(0, SocketResolveIPv4("127.0.0.2", &address));
    EXPECT_EQ(htonl(0x7F000002), address.s_addr);
    EXPECT_NE(0, SocketResolveIPv4("", &address));
    EXPECT_FALSE(SocketResolveErrorText(EAI_NONAME).empty());
    EXPECT_EQ("Connection refused", SocketErrorText(ECONNREFUSED));
    EXPECT_FALSE(SocketErrorText(99999).empty());
}

}  // namespace
