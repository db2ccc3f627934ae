#include "LoopbackProxy.h"

#include "LoopbackListener.h"

#include <QByteArray>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

struct TLoopbackProxy::Impl
{
    mutable std::mutex mutex;
    QStringList targets;
    // Last: its connection threads use the members above and end before they go.
    TLoopbackListener listener{[this](int fd) { Serve(fd); }};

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
            // A stop is read as n = 0, so it takes the same path as a client that closed.
            const ssize_t n = listener.WaitReadable(fd) ? ::recv(fd, buffer, sizeof buffer, 0) : 0;
            if (n <= 0) {
                ::close(fd);
                return;
            }
            request.append(buffer, n);
        }
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        // Splits on '\n' only and trims each line afterwards, so heads with CRLF or bare LF both
        // parse.
        const QList<QByteArray> lines = request.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        const QUrl url(QString::fromLatin1(first.value(1)));
        {
            std::lock_guard lock(mutex);
            // The target is recorded before the upstream is chosen, so targets refused with 502
            // are listed too.
            targets.append(QString::fromLatin1(first.value(1)));
        }
        const int upstream = url.host() == QLatin1String("127.0.0.1")
                                 ? ConnectLoopback(static_cast<quint16>(url.port(80)))
                                 : -1;
        if (upstream < 0) {
            TLoopbackListener::SendAll(
                fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            ::close(fd);
            return;
        }
        QByteArray forward = first.value(0) + ' ' +
                             url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) + ' ' +
                             first.value(2) + "\r\n";
        // Drops Connection and Proxy-Connection, matched case-insensitively, and passes every
        // other header, Host included, unchanged.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray h = lines.at(i).trimmed();
            const QByteArray name = h.left(h.indexOf(':')).toLower();
            if (!h.isEmpty() && name != "proxy-connection" && name != "connection")
                forward += h + "\r\n";
        }
        // Forcing close makes upstream end the connection after its answer, which is what ends the
        // relay loop below.
        forward += "Connection: close\r\n\r\n";
        forward += request.mid(headEnd + 4);
        if (TLoopbackListener::SendAll(upstream, forward)) {
            while (listener.WaitReadable(upstream)) {
                const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
                // Upstream bytes are relayed as they arrive, without parsing the answer.
                if (n <= 0 || !TLoopbackListener::SendAll(fd, QByteArray(buffer, n)))
                    break;
            }
        }
        ::close(upstream);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
};

TLoopbackProxy::TLoopbackProxy() : d(std::make_unique<Impl>()) {}

TLoopbackProxy::~TLoopbackProxy() = default;

quint16 TLoopbackProxy::Port() const
{
    return d->listener.Port();
}

QStringList TLoopbackProxy::Targets() const
{
    std::lock_guard lock(d->mutex);
    return d->targets;
}
