// Reads what an editor sends over the bridge once its connection is open.
// Nothing a client sends is used, but the protocol is held to: every frame
// must be masked, no reserved bit or opcode is used, control frames are short
// and whole, fragments follow their message, and no frame or message grows
// past the limit. The first violation ends the reading and names the close
// code. Data payloads are skipped, never buffered.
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
    // A ping or close frame from the client, its payload unmasked.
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
    // Bytes of a header needed once its first two bytes are known.
    static qsizetype headerSize(const QByteArray& start);
    bool startFrame();
    // Records the failure; false, for the caller to return.
    bool fail(QWebSocketProtocol::CloseCode code, const QString& reason);

    const qint64 maxMessageSize_;
    QByteArray header_;
    // The frame being read: its opcode, mask key, and payload left to read.
    Opcode opcode_ = Continuation;
    quint8 mask_[4] = {};
    quint64 payloadLeft_ = 0;
    quint64 payloadRead_ = 0;
    QByteArray controlPayload_;
    bool inFrame_ = false;
    // A fragmented data message is open, with this many bytes so far.
    bool inMessage_ = false;
    qint64 messageSize_ = 0;
    std::optional<Failure> failure_;
};
