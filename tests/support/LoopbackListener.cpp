/*
 * Runs an accept thread on a loopback socket and hands each accepted socket to the serve callback
 * on a new thread. A pipe acts as the stop signal: every wait polls it alongside its own socket.
 * The destructor writes one byte to the pipe and never reads it back, so all current and later
 * waits see the pipe readable and return. The destructor joins the accept thread before it takes
 * the connection threads, so no thread is added while it joins them.
 */
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

TLoopbackListener::TLoopbackListener(std::function<void(int)> serve) : fServe(std::move(serve))
{
    if (::pipe2(fWakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("loopback listener: pipe failed");
    fListenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0 from the zero initialisation, so the kernel picks an ephemeral port, and
    // getsockname reads it back into address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fListenFd < 0 ||
        ::bind(fListenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fListenFd, 64) != 0 ||
        ::getsockname(fListenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("loopback listener cannot listen");
    fPort = ntohs(address.sin_port);
    fAcceptThread = std::thread([this] { AcceptLoop(); });
}

TLoopbackListener::~TLoopbackListener()
{
    const char stop = 'x';
    [[maybe_unused]] const ssize_t n = ::write(fWakePipe[1], &stop, 1);
    fAcceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(fMutex);
        connections.swap(fConnections);
    }
    for (std::thread& t : connections)
        t.join();
    ::close(fListenFd);
    ::close(fWakePipe[0]);
    ::close(fWakePipe[1]);
}

bool TLoopbackListener::WaitReadable(int fd) const
{
    // The poll has no timeout. The stop pipe is checked before the socket, so a stop wins even
    // when data is ready at the same time.
    pollfd fds[2] = {{fd, POLLIN, 0}, {fWakePipe[0], POLLIN, 0}};
    for (;;) {
        const int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[1].revents & POLLIN))
            return false;
        // Any event on the socket counts as readable, hang-up and error included; the caller's
        // recv then reports them.
        if (fds[0].revents)
            return true;
    }
}

void TLoopbackListener::WaitForStop() const
{
    // Both poll entries are the pipe itself; the stop byte makes WaitReadable return false, which
    // is ignored here.
    WaitReadable(fWakePipe[0]);
}

bool TLoopbackListener::SendAll(int fd, const QByteArray& data)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error return instead of SIGPIPE; a
        // partial send loops with the rest.
        const ssize_t n = ::send(fd, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

void TLoopbackListener::AcceptLoop()
{
    for (;;) {
        if (!WaitReadable(fListenFd))
            return;
        const int fd = ::accept4(fListenFd, nullptr, nullptr, SOCK_CLOEXEC);
        // A failed accept goes back to waiting rather than ending the loop.
        if (fd < 0)
            continue;
        std::lock_guard lock(fMutex);
        // Threads are joined only in the destructor, so one entry builds up for each connection
        // over the listener's lifetime.
        fConnections.emplace_back([this, fd] { fServe(fd); });
    }
}
