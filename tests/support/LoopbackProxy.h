#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// A small forwarding HTTP proxy on 127.0.0.1 with an ephemeral port, standing in for the user's
// proxy server: it takes absolute-form requests ("GET http://127.0.0.1:PORT/path HTTP/1.1"),
// records their targets, passes them on to the named loopback host with "Connection: close", and
// relays the answer. Only 127.0.0.1 targets are passed on; others get 502.
class TLoopbackProxy
{
public:
    TLoopbackProxy();
    ~TLoopbackProxy();
    TLoopbackProxy(const TLoopbackProxy&) = delete;
    TLoopbackProxy& operator=(const TLoopbackProxy&) = delete;

    quint16 Port() const;
    QStringList Targets() const; // absolute request targets, in arrival order

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
