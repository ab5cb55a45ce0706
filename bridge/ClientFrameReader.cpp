/*
 * Parses the WebSocket frames a client sends, fed in chunks of any size. read() keeps the partial
 * header, the mask position and the frame and message state in members between calls, so a frame
 * may span many calls and one call may hold many frames. startFrame() checks each completed
 * header, the payload is unmasked byte by byte, and finishFrame() checks the frame once all of its
 * payload is in. Text is only checked as UTF-8 and binary payloads are only counted; read()
 * returns the Ping and Close frames it completed. A failure recorded by fail() stops all further
 * reading.
 */
#include "bridge/ClientFrameReader.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// These are the control opcodes: at most 125 bytes, never fragmented, and accepted between the
// fragments of a message.
bool isControl(ClientFrameReader::Opcode opcode) {
    return opcode == ClientFrameReader::Ping || opcode == ClientFrameReader::Pong ||
           opcode == ClientFrameReader::Close;
}

} // namespace

ClientFrameReader::ClientFrameReader(qint64 maxMessageSize)
    : maxMessageSize_(maxMessageSize) {
}

// Needs the first two bytes and counts the extended length and the mask key: a second byte of 0xFE
// (masked, 126) gives 2 + 2 + 4 = 8, and 0xFF gives 2 + 8 + 4 = 14.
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
            // Takes no more than the header needs, so payload bytes stay in data: first two bytes,
            // then the rest that headerSize() derives from them.
            const qsizetype wanted = header_.size() < 2 ? 2 : headerSize(header_);
            const qint64 take = std::min<qint64>(wanted - header_.size(), size - at);
            header_.append(data + at, qsizetype(take));
            at += take;
            // A header that is still short loops back, which takes more of this chunk or, at its
            // end, keeps the bytes for the next call.
            if (header_.size() < 2 || header_.size() < headerSize(header_))
                continue;
            if (!startFrame())
                break;
        }
        // A frame with an empty payload reaches this point with take 0 and is finished at once,
        // even when the chunk is used up.
        const qint64 take = qint64(std::min<quint64>(payloadLeft_, quint64(size - at)));
        const auto unmasked = [&](qint64 i) {
            // The mask index counts from the start of the payload, not of the chunk, so when a
            // payload is split after 5 bytes its sixth byte is unmasked with mask_[1].
            return quint8(quint8(data[at + i]) ^ mask_[(payloadRead_ + quint64(i)) % 4]);
        };
        if (isControl(opcode_)) {
            for (qint64 i = 0; i < take; ++i)
                controlPayload_.append(char(unmasked(i)));
        } else if (isText_) {
            // text_ is reset only by a Text frame, so a code point may run across fragment
            // boundaries and is judged over the whole message.
            for (qint64 i = 0; i < take && !failure_; ++i) {
                if (!text_.take(unmasked(i)))
                    fail(QWebSocketProtocol::CloseCodeWrongDatatype,
                         QStringLiteral("text that is not UTF-8"));
            }
            if (failure_)
                break;
        }
        at += take;
        payloadRead_ += quint64(take);
        payloadLeft_ -= quint64(take);
        if (payloadLeft_ > 0)
            break; // the rest of the payload comes with later bytes
        inFrame_ = false;
        header_.clear();
        if (!finishFrame(controls))
            break;
    }
    return controls;
}

bool ClientFrameReader::finishFrame(QList<Control>& controls) {
    // The control payload is taken out after every frame, so it never carries into the next; data
    // frames leave it empty.
    const QByteArray payload = std::exchange(controlPayload_, {});
    if (!isControl(opcode_)) {
        // The last fragment must not leave a code point cut off.
        if (final_ && isText_ && !text_.isWhole())
            return fail(QWebSocketProtocol::CloseCodeWrongDatatype,
                        QStringLiteral("text that is not UTF-8"));
        return true;
    }
    if (opcode_ == ClientFrameReader::Close) {
        // Nothing, or a code of two bytes and then a UTF-8 reason.
        if (payload.size() == 1)
            return fail(QWebSocketProtocol::CloseCodeProtocolError,
                        QStringLiteral("a close frame with a one-byte payload"));
        if (payload.size() >= 2) {
            // The code is big-endian in the first two bytes, for instance 0x03 0xE8 gives 1000.
            const quint16 code = qFromBigEndian<quint16>(payload.constData());
            if (!isCloseCodeAllowed(code))
                return fail(QWebSocketProtocol::CloseCodeProtocolError,
                            QStringLiteral("close code %1, which may not be sent").arg(code));
            Utf8Check reason;
            for (qsizetype i = 2; i < payload.size(); ++i) {
                if (!reason.take(quint8(payload.at(i))))
                    return fail(QWebSocketProtocol::CloseCodeWrongDatatype,
                                QStringLiteral("a close reason that is not UTF-8"));
            }
            if (!reason.isWhole())
                return fail(QWebSocketProtocol::CloseCodeWrongDatatype,
                            QStringLiteral("a close reason that is not UTF-8"));
        }
    }
    // A Pong is checked but not returned; Ping and Close reach the caller with their unmasked
    // payloads.
    if (opcode_ == ClientFrameReader::Ping || opcode_ == ClientFrameReader::Close)
        controls.append({opcode_, payload});
    return true;
}

// For instance 1005 and 5000 are refused, while 1011 and 3000 are allowed.
bool ClientFrameReader::isCloseCodeAllowed(quint16 code) {
    // The codes defined for endpoints to send (1004 is reserved; 1005, 1006
    // and 1015 only stand for what no frame carried), those registered since,
    // and those left to libraries and applications.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
           (code >= 3000 && code <= 4999);
}

// Feeds one byte and returns false on the first byte that cannot stand there; needed_ counts the
// continuation bytes still owed, and lowest_ and highest_ bound the next one.
bool ClientFrameReader::Utf8Check::take(quint8 byte) {
    if (needed_ > 0) {
        if (byte < lowest_ || byte > highest_)
            return false;
        --needed_;
        // Only the first continuation byte has a narrowed range; each later one may be 0x80 to
        // 0xBF. For instance E0 A0 80 passes, while E0 80 80 fails at its second byte.
        lowest_ = 0x80;
        highest_ = 0xBF;
        return true;
    }
    if (byte < 0x80)
        return true;
    if (byte >= 0xC2 && byte <= 0xDF) {
        needed_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        needed_ = 2;
        // No overlong form below U+0800, no surrogate.
        lowest_ = byte == 0xE0 ? 0xA0 : 0x80;
        highest_ = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        needed_ = 3;
        // No overlong form below U+10000, nothing past U+10FFFF.
        lowest_ = byte == 0xF0 ? 0x90 : 0x80;
        highest_ = byte == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false; // a continuation byte where a code point begins, C0, C1, F5 and up
    }
    return true;
}

// Runs once a header is complete: checks it, takes the length and mask, and moves the message
// state; returns false after fail().
bool ClientFrameReader::startFrame() {
    const auto* bytes = reinterpret_cast<const uchar*>(header_.constData());
    const bool final = bytes[0] & 0x80;
    final_ = final;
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
        // Lengths must fit in 63 bits, which keeps the qint64 casts below non-negative.
        if (length >> 63)
            return fail(QWebSocketProtocol::CloseCodeProtocolError,
                        QStringLiteral("a 64-bit length with its top bit set"));
    }
    // This copy relies on the mask bit checked above: without it headerSize() counts no mask
    // bytes, and these four bytes would lie past the header.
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
        // A control frame in between leaves inMessage_, isText_ and text_ untouched, so the
        // message resumes with its continuation.
        if (inMessage_)
            return fail(QWebSocketProtocol::CloseCodeProtocolError,
                        QStringLiteral("a new message inside a fragmented one"));
        messageSize_ = 0;
        inMessage_ = !final;
        isText_ = opcode_ == ClientFrameReader::Text;
        text_ = {};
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
        // Subtracting rather than adding keeps a huge length from overflowing; messageSize_ never
        // exceeds maxMessageSize_, so the difference stays non-negative. With a limit of 1000 and
        // 900 bytes already in, a 150-byte fragment fails.
        if (length > quint64(maxMessageSize_ - messageSize_))
            return fail(QWebSocketProtocol::CloseCodeTooMuchData,
                        QStringLiteral("a message over %1 bytes").arg(maxMessageSize_));
        messageSize_ += qint64(length);
    }
    // payloadRead_ restarts at 0, so each frame's unmasking begins with mask_[0].
    payloadLeft_ = length;
    payloadRead_ = 0;
    inFrame_ = true;
    return true;
}

// Records the failure and returns false, so callers can return fail(...) directly; read() then
// stops and parses nothing more.
bool ClientFrameReader::fail(QWebSocketProtocol::CloseCode code, const QString& reason) {
    failure_ = Failure{code, reason};
    return false;
}
