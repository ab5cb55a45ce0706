// A WebSocket client written out by hand for the tests, so they see the exact
// bytes the server sends (every frame, pings included) and can send frames a
// well-behaved client library would refuse to.
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>

#include <chrono>

class RawWebSocket {
public:
    enum Opcode {
        Continuation = 0x0,
        Text = 0x1,
        Binary = 0x2,
        Close = 0x8,
        Ping = 0x9,
        Pong = 0xA
    };
    struct Frame {
        int opcode;
        QByteArray payload;
    };

    // Connects and, unless handshake is false, sends the opening handshake
    // (with an Origin header when origin is not null) and waits for the reply.
    bool open(const QHostAddress& address, quint16 port, const QByteArray& origin = {},
              bool handshake = true);

    // The HTTP status of the handshake reply; 0 before one arrived.
    int status() const { return status_; }
    bool isConnected() const { return socket_.state() == QAbstractSocket::ConnectedState; }
    // Every frame received so far, in order.
    const QList<Frame>& frames() const { return frames_; }
    // The received frames other than pongs.
    QList<Frame> messages() const;

    bool waitForMessages(qsizetype count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForDisconnect(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Sends one frame, masked as a client must unless told otherwise.
    void send(int opcode, const QByteArray& payload, bool final = true, bool masked = true);
    // The bytes of such a frame, and of the opening handshake, to send as the
    // test pleases (through write()).
    static QByteArray frame(int opcode, const QByteArray& payload, bool final = true,
                            bool masked = true);
    static QByteArray handshakeRequest(quint16 port, const QByteArray& origin = {});
    void write(const QByteArray& bytes);
    bool waitForHandshakeReply() const;
    void abort() { socket_.abort(); }
    // From now on nothing more is read: what the server sends stays in the
    // system's buffers, as with a client that has stopped reading.
    void stopReading();
    void resumeReading();
    qintptr descriptor() const { return socket_.socketDescriptor(); }
    // Bytes sent but not yet taken by the system.
    qint64 bytesToWrite() const { return socket_.bytesToWrite(); }

private:
    void read();

    QTcpSocket socket_;
    QMetaObject::Connection reading_;
    QByteArray buffer_;
    int status_ = 0;
    QList<Frame> frames_;
};
