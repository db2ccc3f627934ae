/*
 * Serves canned HTTP answers over a TLoopbackListener. Each connection thread reads up to the
 * blank line that ends the request head, then records the target and the raw request under the
 * mutex. It picks the answer whose index equals the number of requests recorded before it and
 * writes a reply with Connection: close. The answers, targets and requests are shared between the
 * test thread (Add, Targets, Requests, RequestCount) and the connection threads, so every access
 * takes the mutex. Hanging and stalling answers park their thread until the listener stops, which
 * happens when Impl is destroyed with the server.
 */
#include "CannedServer.h"

#include "LoopbackListener.h"

#include <sys/socket.h>
#include <unistd.h>

#include <mutex>

struct TCannedServer::Impl
{
    mutable std::mutex mutex;
    QList<TAnswer> answers;
    QStringList targets;
    QList<QByteArray> requests;
    // Last: its connection threads use the members above and end before they go.
    TLoopbackListener listener{[this](int fd) { Serve(fd); }};

    void Serve(int fd)
    {
        QByteArray request;
        char buffer[4096];
        // Reads until the head is complete; body bytes that came with it are kept in the recorded
        // request but never parsed. A peer that closes early, or a listener stop, closes the
        // socket without recording anything.
        while (!request.contains("\r\n\r\n")) {
            if (!listener.WaitReadable(fd)) {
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
        // The request line split on spaces: "GET /a?b HTTP/1.1" gives "/a?b" as element 1, and a
        // line with no space records an empty target.
        const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
        TAnswer answer;
        {
            std::lock_guard lock(mutex);
            // Taking the index and appending under one lock gives concurrent connections distinct
            // answers: the request recorded n-th (from 0) takes answers[n], and every one past the
            // end gets a 404.
            const qsizetype index = targets.size();
            targets.append(line.size() > 1 ? QString::fromLatin1(line.at(1)) : QString());
            requests.append(request);
            if (index < answers.size())
                answer = answers.at(index);
            else
                answer = Body(QByteArray("no canned answer"), 404);
        }
        // The request is still recorded, but nothing is sent and the socket stays open until the
        // listener is stopping.
        if (answer.hang) {
            listener.WaitForStop();
            ::close(fd);
            return;
        }
        QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Canned\r\n";
        reply += "Content-Type: " + answer.contentType + "\r\n";
        if (!answer.location.isEmpty())
            reply += "Location: " + answer.location + "\r\n";
        // Without Content-Length the client can only find the end of the body from the close
        // below.
        if (!answer.noLength)
            reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        reply += "Connection: close\r\n\r\n";
        // A stallAfter of 0 sends the headers only, and a value above the body size sends the
        // whole body but still stalls.
        reply += answer.stallAfter >= 0 ? answer.body.left(answer.stallAfter) : answer.body;
        TLoopbackListener::SendAll(fd, reply);
        // The socket stays open after the partial body, so the client sees a transfer that never
        // completes until the server is destroyed.
        if (answer.stallAfter >= 0)
            listener.WaitForStop();
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
};

TCannedServer::TAnswer TCannedServer::Body(const QByteArray& body, int status)
{
    TAnswer answer;
    answer.body = body;
    answer.status = status;
    return answer;
}

TCannedServer::TAnswer TCannedServer::Body(const QString& body, int status)
{
    return Body(body.toUtf8(), status);
}

TCannedServer::TAnswer TCannedServer::Redirect(const QByteArray& location)
{
    TAnswer answer;
    answer.status = 302;
    answer.location = location;
    return answer;
}

TCannedServer::TAnswer TCannedServer::Hang()
{
    TAnswer answer;
    answer.hang = true;
    return answer;
}

TCannedServer::TCannedServer() : d(std::make_unique<Impl>()) {}

TCannedServer::TCannedServer(const QList<TAnswer>& answers) : TCannedServer()
{
    // The lock is needed because the listener's accept thread is already running once the
    // delegated constructor returns.
    std::lock_guard lock(d->mutex);
    d->answers = answers;
}

TCannedServer::~TCannedServer() = default;

void TCannedServer::Add(const TAnswer& answer)
{
    std::lock_guard lock(d->mutex);
    d->answers.append(answer);
}

quint16 TCannedServer::Port() const
{
    return d->listener.Port();
}

QString TCannedServer::BaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(d->listener.Port());
}

QStringList TCannedServer::Targets() const
{
    std::lock_guard lock(d->mutex);
    return d->targets;
}

QList<QByteArray> TCannedServer::Requests() const
{
    std::lock_guard lock(d->mutex);
    return d->requests;
}

int TCannedServer::RequestCount() const
{
    std::lock_guard lock(d->mutex);
    // Counts targets, which grows by one for each request whose head was fully read, whether or
    // not a canned answer was left for it.
    return static_cast<int>(d->targets.size());
}
