#include "LoopbackProxy.h"

#include <QByteArray>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

struct TLoopbackProxy::Impl
{
    int listenFd = -1;
    int wakePipe[2] = {-1, -1};
    quint16 port = 0;
    mutable std::mutex mutex;
    QStringList targets;
    std::thread acceptThread;
    std::vector<std::thread> connections;

    // Waits until the fd is readable or the proxy stops; false when stopping.
    bool WaitReadable(int fd) const
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        for (;;) {
            const int r = ::poll(fds, 2, -1);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0 || (fds[1].revents & POLLIN))
                return false;
            if (fds[0].revents)
                return true;
        }
    }

    static bool SendAll(int fd, const QByteArray& data)
    {
        qsizetype sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.constData() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    static int ConnectLoopback(quint16 targetPort)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(targetPort);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }

    void Serve(int fd)
    {
        QByteArray request;
        char buffer[16384];
        while (!request.contains("\r\n\r\n")) {
            if (!WaitReadable(fd)) {
                ::close(fd);
                return;
            }
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, n);
        }
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        const QList<QByteArray> lines = request.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        const QUrl url(QString::fromLatin1(first.value(1)));
        {
            std::lock_guard lock(mutex);
            targets.append(QString::fromLatin1(first.value(1)));
        }
        const int upstream = url.host() == QLatin1String("127.0.0.1")
                                 ? ConnectLoopback(static_cast<quint16>(url.port(80)))
                                 : -1;
        if (upstream < 0) {
            SendAll(fd,
                    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            ::close(fd);
            return;
        }
        QByteArray forward = first.value(0) + ' ' +
                             url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + ' ' +
                             first.value(2) + "\r\n";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray h = lines.at(i).trimmed();
            const QByteArray name = h.left(h.indexOf(':')).toLower();
            if (!h.isEmpty() && name != "proxy-connection" && name != "connection")
                forward += h + "\r\n";
        }
        forward += "Connection: close\r\n\r\n";
        forward += request.mid(headEnd + 4);
        if (SendAll(upstream, forward)) {
            while (WaitReadable(upstream)) {
                const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
                if (n <= 0 || !SendAll(fd, QByteArray(buffer, n)))
                    break;
            }
        }
        ::close(upstream);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    void AcceptLoop()
    {
        for (;;) {
            if (!WaitReadable(listenFd))
                return;
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(mutex);
            connections.emplace_back([this, fd] { Serve(fd); });
        }
    }
};

TLoopbackProxy::TLoopbackProxy() : d(std::make_unique<Impl>())
{
    if (::pipe2(d->wakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error("TLoopbackProxy: pipe");
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (d->listenFd < 0 || ::bind(d->listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(d->listenFd, 64) != 0 ||
        ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("TLoopbackProxy: cannot listen");
    d->port = ntohs(addr.sin_port);
    d->acceptThread = std::thread([this] { d->AcceptLoop(); });
}

TLoopbackProxy::~TLoopbackProxy()
{
    const char stop = 1;
    [[maybe_unused]] const ssize_t n = ::write(d->wakePipe[1], &stop, 1);
    d->acceptThread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(d->mutex);
        connections.swap(d->connections);
    }
    for (std::thread& t : connections)
        t.join();
    ::close(d->listenFd);
    ::close(d->wakePipe[0]);
    ::close(d->wakePipe[1]);
}

quint16 TLoopbackProxy::Port() const
{
    return d->port;
}

QStringList TLoopbackProxy::Targets() const
{
    std::lock_guard lock(d->mutex);
    return d->targets;
}
