#include "tests/bridge/RawWebSocket.h"

#include "tests/support/TestSupport.h"

#include <QtEndian>

bool RawWebSocket::open(const QHostAddress& address, quint16 port, const QByteArray& origin,
                        bool handshake) {
    reading_ = QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { read(); });
    socket_.connectToHost(address, port);
    if (!socket_.waitForConnected(3000))
        return false;
    if (!handshake)
        return true;
    write(handshakeRequest(port, origin));
    return waitForHandshakeReply();
}

QByteArray RawWebSocket::handshakeRequest(quint16 port, const QByteArray& origin) {
    QByteArray request = "GET / HTTP/1.1\r\n"
                         "Host: localhost:" +
                         QByteArray::number(port) +
                         "\r\n"
                         "Upgrade: websocket\r\n"
                         "Connection: Upgrade\r\n"
                         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    if (!origin.isNull())
        request += "Origin: " + origin + "\r\n";
    return request + "\r\n";
}

bool RawWebSocket::waitForHandshakeReply() const {
    return testsupport::waitUntil([this] { return status_ != 0 || !isConnected(); });
}

void RawWebSocket::write(const QByteArray& bytes) {
    socket_.write(bytes);
    socket_.flush();
}

QList<RawWebSocket::Frame> RawWebSocket::messages() const {
    QList<Frame> result;
    for (const Frame& frame : frames_) {
        if (frame.opcode != Pong)
            result.append(frame);
    }
    return result;
}

bool RawWebSocket::waitForMessages(qsizetype count, std::chrono::milliseconds timeout) {
    return testsupport::waitUntil([&] { return messages().size() >= count; }, timeout);
}

bool RawWebSocket::waitForDisconnect(std::chrono::milliseconds timeout) {
    return testsupport::waitUntil([this] { return !isConnected(); }, timeout);
}

QByteArray RawWebSocket::frame(int opcode, const QByteArray& payload, bool final, bool masked) {
    QByteArray frame;
    frame.append(char((final ? 0x80 : 0x00) | opcode));
    const quint64 length = quint64(payload.size());
    const char maskBit = masked ? char(0x80) : char(0);
    if (length < 126) {
        frame.append(char(maskBit | length));
    } else if (length <= 0xFFFF) {
        frame.append(char(maskBit | 126));
        frame.append(char(length >> 8)).append(char(length & 0xFF));
    } else {
        frame.append(char(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((length >> shift) & 0xFF));
    }
    if (!masked) {
        frame.append(payload);
    } else {
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            frame.append(char(payload.at(i) ^ mask[i % 4]));
    }
    return frame;
}

void RawWebSocket::send(int opcode, const QByteArray& payload, bool final, bool masked) {
    write(frame(opcode, payload, final, masked));
}

void RawWebSocket::stopReading() {
    QObject::disconnect(reading_);
    // The socket reads from the system only while its buffer has room.
    socket_.setReadBufferSize(1);
    buffer_ += socket_.readAll();
}

void RawWebSocket::resumeReading() {
    socket_.setReadBufferSize(0);
    reading_ = QObject::connect(&socket_, &QTcpSocket::readyRead, [this] { read(); });
    read();
}

void RawWebSocket::read() {
    buffer_ += socket_.readAll();
    if (status_ == 0) {
        const qsizetype end = buffer_.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // "HTTP/1.1 101 Switching Protocols"
        const QList<QByteArray> statusLine = buffer_.left(buffer_.indexOf("\r\n")).split(' ');
        status_ = statusLine.size() > 1 ? statusLine.at(1).toInt() : -1;
        buffer_.remove(0, end + 4);
    }
    // Frames from a server are never masked.
    while (buffer_.size() >= 2) {
        const auto* bytes = reinterpret_cast<const uchar*>(buffer_.constData());
        quint64 length = bytes[1] & 0x7F;
        qsizetype header = 2;
        if (length == 126) {
            if (buffer_.size() < 4)
                return;
            length = qFromBigEndian<quint16>(bytes + 2);
            header = 4;
        } else if (length == 127) {
            if (buffer_.size() < 10)
                return;
            length = qFromBigEndian<quint64>(bytes + 2);
            header = 10;
        }
        if (quint64(buffer_.size() - header) < length)
            return;
        frames_.append({bytes[0] & 0x0F, buffer_.mid(header, qsizetype(length))});
        buffer_.remove(0, header + qsizetype(length));
    }
}
