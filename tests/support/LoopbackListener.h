#pragma once

#include <QByteArray>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A listening socket on 127.0.0.1 with an ephemeral port; each accepted connection is served on
// a thread of its own by `serve`, which owns (and closes) the socket. The destructor stops the
// waits of every connection and joins their threads.
class TLoopbackListener
{
public:
    explicit TLoopbackListener(std::function<void(int fd)> serve);
    ~TLoopbackListener();
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    quint16 Port() const { return fPort; }
    // Waits until the socket is readable; false once the listener stops.
    bool WaitReadable(int fd) const;
    // Waits until the listener stops (for connections that never answer).
    void WaitForStop() const;
    static bool SendAll(int fd, const QByteArray& data);

private:
    void AcceptLoop();

    std::function<void(int)> fServe;
    int fListenFd = -1;
    int fWakePipe[2] = {-1, -1};
    quint16 fPort = 0;
    std::mutex fMutex;
    std::thread fAcceptThread;
    std::vector<std::thread> fConnections;
};
