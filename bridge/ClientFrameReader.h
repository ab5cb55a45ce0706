// Reads what an editor sends over the bridge once its connection is open.
// Nothing a client sends is used, but the protocol (RFC 6455) is held to:
// every frame must be masked, no reserved bit or opcode is used, lengths are
// well formed, control frames are short and whole, fragments follow their
// message, a text message is UTF-8 as a whole, a close carries nothing or a
// code an endpoint may send with a UTF-8 reason, and no frame or message
// grows past the limit. The first violation ends the reading and names the
// close code. Data payloads are skipped, never buffered.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWebSocketProtocol>

#include <optional>

class ClientFrameReader {
public:
    enum Opcode : quint8 {
        Continuation = 0x0,
        Text = 0x1,
        Binary = 0x2,
        Close = 0x8,
        Ping = 0x9,
        Pong = 0xA,
    };
    // A ping or close frame from the client, its payload unmasked (a close's
    // already checked).
    struct Control {
        Opcode opcode;
        QByteArray payload;
    };
    struct Failure {
        QWebSocketProtocol::CloseCode code;
        QString reason;
    };

    explicit ClientFrameReader(qint64 maxMessageSize);

    // Takes the next bytes of the stream; returns the control frames they
    // complete, in order. After a failure nothing more is read.
    QList<Control> read(const char* data, qint64 size);
    const std::optional<Failure>& failure() const { return failure_; }

private:
    // Checks UTF-8 as it arrives, a byte at a time, so that a code point may
    // be split between fragments: overlong forms, surrogates and code points
    // past U+10FFFF are refused.
    class Utf8Check {
    public:
        // False once the bytes so far cannot begin valid UTF-8.
        bool take(quint8 byte);
        // Whether the bytes so far end on a whole code point.
        bool isWhole() const { return needed_ == 0; }

    private:
        int needed_ = 0; // continuation bytes still to come
        // What the next continuation byte may be: narrower after some leads.
        quint8 lowest_ = 0x80, highest_ = 0xBF;
    };

    // Bytes of a header needed once its first two bytes are known.
    static qsizetype headerSize(const QByteArray& start);
    bool startFrame();
    // The frame's payload is all read: checks what is checked at its end.
    bool finishFrame(QList<Control>& controls);
    static bool isCloseCodeAllowed(quint16 code);
    // Records the failure; false, for the caller to return.
    bool fail(QWebSocketProtocol::CloseCode code, const QString& reason);

    const qint64 maxMessageSize_;
    QByteArray header_;
    // The frame being read: its opcode, mask key, and payload left to read.
    Opcode opcode_ = Continuation;
    bool final_ = false;
    quint8 mask_[4] = {};
    quint64 payloadLeft_ = 0;
    quint64 payloadRead_ = 0;
    QByteArray controlPayload_;
    bool inFrame_ = false;
    // A fragmented data message is open, with this many bytes so far.
    bool inMessage_ = false;
    qint64 messageSize_ = 0;
    // The message being read is text, and so far its bytes are UTF-8.
    bool isText_ = false;
    Utf8Check text_;
    std::optional<Failure> failure_;
};
