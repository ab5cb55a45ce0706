#include "bridge/ClientFrameReader.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

bool isControl(ClientFrameReader::Opcode opcode) {
    return opcode == ClientFrameReader::Ping || opcode == ClientFrameReader::Pong ||
           opcode == ClientFrameReader::Close;
}

} // namespace

ClientFrameReader::ClientFrameReader(qint64 maxMessageSize)
    : maxMessageSize_(maxMessageSize) {
}

qsizetype ClientFrameReader::headerSize(const QByteArray& start) {
    const quint8 second = quint8(start.at(1));
    const quint8 length = second & 0x7F;
    const qsizetype extended = length == 126 ? 2 : length == 127 ? 8 : 0;
    return 2 + extended + ((second & 0x80) ? 4 : 0);
}

QList<ClientFrameReader::Control> ClientFrameReader::read(const char* data, qint64 size) {
    QList<Control> controls;
    qint64 at = 0;
    while (!failure_) {
        if (!inFrame_) {
            if (at == size)
                break;
            const qsizetype wanted = header_.size() < 2 ? 2 : headerSize(header_);
            const qint64 take = std::min<qint64>(wanted - header_.size(), size - at);
            header_.append(data + at, qsizetype(take));
            at += take;
            if (header_.size() < 2 || header_.size() < headerSize(header_))
                continue;
            if (!startFrame())
                break;
        }
        const qint64 take = qint64(std::min<quint64>(payloadLeft_, quint64(size - at)));
        if (isControl(opcode_)) {
            for (qint64 i = 0; i < take; ++i)
                controlPayload_.append(char(quint8(data[at + i]) ^ mask_[(payloadRead_ + i) % 4]));
        }
        at += take;
        payloadRead_ += quint64(take);
        payloadLeft_ -= quint64(take);
        if (payloadLeft_ > 0)
            break; // the rest of the payload comes with later bytes
        inFrame_ = false;
        header_.clear();
        if (opcode_ == ClientFrameReader::Ping || opcode_ == ClientFrameReader::Close)
            controls.append({opcode_, controlPayload_});
        controlPayload_.clear();
    }
    return controls;
}

bool ClientFrameReader::startFrame() {
    const auto* bytes = reinterpret_cast<const uchar*>(header_.constData());
    const bool final = bytes[0] & 0x80;
    if (bytes[0] & 0x70)
        return fail(QWebSocketProtocol::CloseCodeProtocolError,
                    QStringLiteral("reserved bits set"));
    // A client masks every frame it sends.
    if (!(bytes[1] & 0x80))
        return fail(QWebSocketProtocol::CloseCodeProtocolError,
                    QStringLiteral("an unmasked frame"));
    quint64 length = bytes[1] & 0x7F;
    qsizetype maskAt = 2;
    if (length == 126) {
        length = qFromBigEndian<quint16>(bytes + 2);
        maskAt = 4;
    } else if (length == 127) {
        length = qFromBigEndian<quint64>(bytes + 2);
        maskAt = 10;
    }
    std::memcpy(mask_, bytes + maskAt, sizeof mask_);

    opcode_ = Opcode(bytes[0] & 0x0F);
    switch (opcode_) {
    case ClientFrameReader::Ping:
    case ClientFrameReader::Pong:
    case ClientFrameReader::Close:
        if (!final || length > 125)
            return fail(QWebSocketProtocol::CloseCodeProtocolError,
                        QStringLiteral("a control frame fragmented or over 125 bytes"));
        break;
    case ClientFrameReader::Text:
    case ClientFrameReader::Binary:
        if (inMessage_)
            return fail(QWebSocketProtocol::CloseCodeProtocolError,
                        QStringLiteral("a new message inside a fragmented one"));
        messageSize_ = 0;
        inMessage_ = !final;
        break;
    case ClientFrameReader::Continuation:
        if (!inMessage_)
            return fail(QWebSocketProtocol::CloseCodeProtocolError,
                        QStringLiteral("a continuation outside a message"));
        inMessage_ = !final;
        break;
    default:
        return fail(QWebSocketProtocol::CloseCodeProtocolError,
                    QStringLiteral("a reserved opcode"));
    }
    if (!isControl(opcode_)) {
        if (length > quint64(maxMessageSize_ - messageSize_))
            return fail(QWebSocketProtocol::CloseCodeTooMuchData,
                        QStringLiteral("a message over %1 bytes").arg(maxMessageSize_));
        messageSize_ += qint64(length);
    }
    payloadLeft_ = length;
    payloadRead_ = 0;
    inFrame_ = true;
    return true;
}

bool ClientFrameReader::fail(QWebSocketProtocol::CloseCode code, const QString& reason) {
    failure_ = Failure{code, reason};
    return false;
}
