#pragma once

// What the browser host and the app agree on: where the socket lives, who may use it, and how the
// two byte streams are cut into messages. The browser side speaks length-prefixed frames (4 bytes
// in native byte order, then UTF-8 JSON); the socket between host and app carries one compact JSON
// object per line.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace studymoat::bridge {

// The name under which browsers find the host manifest, and that the extension asks for.
inline constexpr char hostName[] = "org.studymoat.browser";

// Browsers accept frames of up to 1 MiB from a host and send up to 64 MiB to it.
inline constexpr qsizetype largestFrameToBrowser = 1 << 20;
inline constexpr qsizetype largestFrameFromBrowser = 64 << 20;
// A line on the socket holds one frame from the browser plus what the host wraps around it.
inline constexpr qsizetype largestLine = largestFrameFromBrowser + 4096;

// Studymoat's folder for its sockets: $XDG_RUNTIME_DIR/studymoat, or /tmp/studymoat-UID where the
// session has no runtime folder. The same on both ends of the bridge, since the host inherits the
// browser's environment and the browser the session's. Made and checked by preparePrivateFolder.
QString privateRuntimeFolder();

// The bridge's socket in that folder.
QString socketPath();

// Makes the socket's folder: created 0700 when missing; an existing one must be a real folder of
// this user, and loses any access for others. False with a reason otherwise.
bool preparePrivateFolder(const QString &folder, QString *error);

// The user on the other end of a connected Unix socket.
std::optional<uid_t> peerUser(int socketDescriptor);

QByteArray frame(const QByteArray &payload);

// Cuts a byte stream into frames. A frame longer than the limit is skipped as it streams past (its
// bytes are never held), and counted.
class FrameReader
{
public:
    explicit FrameReader(qsizetype limit)
        : m_limit(limit)
    {
    }
    // Takes the next bytes and returns the frames they completed.
    QList<QByteArray> feed(const char *data, qsizetype size);
    qsizetype skippedFrames() const { return m_skipped; }

private:
    qsizetype m_limit;
    QByteArray m_header;
    QByteArray m_payload;
    qint64 m_remaining = 0;
    bool m_skipping = false;
    qsizetype m_skipped = 0;
};

// Cuts a byte stream into lines without their line feed. A line longer than the limit is skipped
// up to its end and counted; what was already read of it is dropped.
class LineReader
{
public:
    explicit LineReader(qsizetype limit)
        : m_limit(limit)
    {
    }
    QList<QByteArray> feed(const QByteArray &data);
    qsizetype skippedLines() const { return m_skipped; }

private:
    qsizetype m_limit;
    QByteArray m_line;
    bool m_skipping = false;
    qsizetype m_skipped = 0;
};

} // namespace studymoat::bridge
