#include "history_file.h"

#include "file_sync.h"
#include "record_file.h"
#include "stored_values.h"

#include <QFile>
#include <QStringDecoder>

namespace studymoat {

namespace {

constexpr char noSession = '-';
constexpr qint64 readChunk = 16 * 1024;

QByteArray escaped(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '\\': out.append("\\\\"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        default: out.append(c);
        }
    }
    return out;
}

std::optional<QString> unescaped(QByteArrayView bytes)
{
    QByteArray utf8;
    utf8.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\\') {
            utf8.append(c);
            continue;
        }
        if (++i == bytes.size())
            return std::nullopt;
        switch (bytes[i]) {
        case '\\': utf8.append('\\'); break;
        case 't': utf8.append('\t'); break;
        case 'n': utf8.append('\n'); break;
        case 'r': utf8.append('\r'); break;
        default: return std::nullopt;
        }
    }
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(utf8);
    if (decode.hasError())
        return std::nullopt;
    return text;
}

} // namespace

HistoryFile::HistoryFile(QString folder, QString fileName, qsizetype maxLines)
    : m_folder(std::move(folder)), m_fileName(std::move(fileName)), m_maxLines(std::max<qsizetype>(maxLines, 1))
{
    // A trim replaces the whole file; one that was cut short leaves its temporary file behind.
    RecordFile::removeLeftoverTemporaries(m_folder, {m_fileName});
}

QString HistoryFile::path() const { return m_folder + u'/' + m_fileName; }

QByteArray HistoryFile::encode(const HistoryEntry &entry)
{
    QByteArray line = storedInstantText(entry.at).toLatin1();
    line.append('\t');
    if (entry.session)
        line.append(storedUuidText(*entry.session).toLatin1());
    else
        line.append(noSession);
    line.append('\t');
    line.append(escaped(entry.text));
    return line;
}

std::optional<HistoryEntry> HistoryFile::decode(QByteArrayView line)
{
    const qsizetype firstTab = line.indexOf('\t');
    const qsizetype secondTab = firstTab < 0 ? -1 : line.indexOf('\t', firstTab + 1);
    if (secondTab < 0 || line.indexOf('\t', secondTab + 1) >= 0)
        return std::nullopt;
    HistoryEntry entry;
    const std::optional<QDateTime> at = parseStoredInstant(QString::fromLatin1(line.first(firstTab)));
    if (!at)
        return std::nullopt;
    entry.at = *at;
    const QByteArrayView session = line.sliced(firstTab + 1, secondTab - firstTab - 1);
    if (session != QByteArrayView(&noSession, 1)) {
        entry.session = parseStoredUuid(QString::fromLatin1(session));
        if (!entry.session)
            return std::nullopt;
    }
    std::optional<QString> text = unescaped(line.sliced(secondTab + 1));
    if (!text)
        return std::nullopt;
    entry.text = std::move(*text);
    return entry;
}

void HistoryFile::append(const HistoryEntry &entry)
{
    // Should the disk refuse every write, the queue keeps the newest lines only.
    if (m_pending.size() >= m_maxLines)
        m_pending.removeFirst();
    m_pending.append(encode(entry) + '\n');
}

qint64 HistoryFile::sizeOnDisk() const
{
    QFile file(path());
    return file.exists() ? file.size() : 0;
}

HistoryFile::FlushResult HistoryFile::flush(const QDateTime &now, Durability durability)
{
    FlushResult result;
    const bool durable = durability == Durability::durable;
    if (m_pending.isEmpty() && !(durable && m_needsSync))
        return result;
    result.error = createFolder(m_folder);
    if (!result.ok())
        return result;

    QFile file(path());
    if (!file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered)) {
        result.error = file.errorString();
        return result;
    }
    if (!m_pending.isEmpty() && (!m_lineCount || !m_tailChecked)) {
        // Once per run, and after a failed write: count the lines, so trimming needs no reading
        // until it is due, and cut off a fragment that an interrupted write left at the end. The
        // file is read in chunks, so an oversized one costs time once but never its size in memory.
        file.seek(0);
        qsizetype lines = 0;
        qint64 read = 0;
        qint64 wholeLinesEnd = 0;
        while (!file.atEnd()) {
            const QByteArray chunk = file.read(readChunk * 4);
            if (chunk.isEmpty())
                break;
            lines += chunk.count('\n');
            if (const qsizetype last = chunk.lastIndexOf('\n'); last >= 0)
                wholeLinesEnd = read + last + 1;
            read += chunk.size();
        }
        if (wholeLinesEnd < file.size() && !file.resize(wholeLinesEnd)) {
            result.error = file.errorString();
            return result;
        }
        m_lineCount = lines;
        m_tailChecked = true;
    }
    if (!m_pending.isEmpty()) {
        QByteArray batch;
        for (const QByteArray &line : std::as_const(m_pending))
            batch.append(line);

        const qint64 written = file.write(batch);
        if (written > 0)
            m_needsSync = true;
        if (written != batch.size()) {
            result.error = file.errorString();
            // The lines that reached the disk whole are not written again; the rest of the file is
            // looked at afresh next time.
            qint64 done = std::max<qint64>(written, 0);
            qsizetype complete = 0;
            while (complete < m_pending.size() && done >= m_pending.at(complete).size())
                done -= m_pending.at(complete++).size();
            m_pending.remove(0, complete);
            m_tailChecked = false;
            return result;
        }
        *m_lineCount += m_pending.size();
        m_pending.clear();
        m_tailChecked = true;
    }
    if (!durable)
        return result;
    // The data sync covers every earlier deferred write too: it flushes the file, not this handle.
    syncFileData(file.handle());
    file.close();
    m_needsSync = false;

    if (m_lineCount && *m_lineCount > m_maxLines + std::max<qsizetype>(m_maxLines / 10, 1)) {
        result.error = trimToNewest(now);
        result.trimmed = result.ok();
    }
    return result;
}

QString HistoryFile::trimToNewest(const QDateTime &now)
{
    QFile file(path());
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // The newest lines start after the newline that is the (maxLines + 1)-th from the end, the
    // file's own last byte being the first: only that tail is read.
    const qint64 end = file.size();
    qint64 position = end;
    qsizetype newlines = 0;
    std::optional<qint64> cut;
    while (position > 0 && !cut) {
        const qint64 from = std::max<qint64>(position - readChunk * 4, 0);
        file.seek(from);
        const QByteArray chunk = file.read(position - from);
        if (chunk.size() != position - from)
            return file.errorString();
        for (qsizetype i = chunk.size(); (i = i > 0 ? chunk.lastIndexOf('\n', i - 1) : -1) >= 0;) {
            if (++newlines == m_maxLines + 1) {
                cut = from + i + 1;
                break;
            }
        }
        position = from;
    }
    if (!cut) {
        m_lineCount = newlines;
        return {};
    }
    file.seek(*cut);
    const QByteArray kept = file.read(end - *cut);
    if (kept.size() != end - *cut)
        return file.errorString();
    file.close();
    RecordFile replacement(m_folder, m_fileName);
    const RecordFile::WriteResult written = replacement.write(kept, now);
    if (!written.ok())
        return written.error;
    m_lineCount = m_maxLines;
    return {};
}

HistoryFile::Page HistoryFile::readBefore(qint64 end, qsizetype count) const
{
    Page page;
    QFile file(path());
    if (!file.exists())
        return page;
    if (!file.open(QIODevice::ReadOnly)) {
        page.error = file.errorString();
        page.nextEnd = end;
        return page;
    }
    end = std::clamp<qint64>(end, 0, file.size());

    // `buffer` holds the bytes from `bufferStart` up to `lineEnd`, which always follows a newline
    // (or is 0): a line is taken only once its start is in the buffer.
    QByteArray buffer;
    qint64 bufferStart = end;
    qint64 lineEnd = end;
    bool tailChecked = false;
    while (lineEnd > 0 && page.entries.size() < count) {
        const qsizetype searchFrom = qsizetype(lineEnd - bufferStart) - 2;
        const qsizetype newline = searchFrom < 0 ? -1 : buffer.lastIndexOf('\n', searchFrom);
        if ((newline < 0 || !tailChecked) && bufferStart > 0) {
            const qint64 from = std::max<qint64>(bufferStart - readChunk, 0);
            file.seek(from);
            const QByteArray chunk = file.read(bufferStart - from);
            if (chunk.size() != bufferStart - from) {
                page.error = file.errorString();
                break;
            }
            buffer.prepend(chunk);
            bufferStart = from;
            if (!tailChecked) {
                // The last bytes of the file may be a fragment of an interrupted write.
                const qsizetype last = buffer.lastIndexOf('\n');
                if (last >= 0 || bufferStart == 0) {
                    lineEnd = bufferStart + last + 1;
                    buffer.truncate(last + 1);
                    tailChecked = true;
                }
            }
            continue;
        }
        const qint64 lineStart = newline < 0 ? 0 : bufferStart + newline + 1;
        const QByteArrayView line(buffer.constData() + (lineStart - bufferStart), lineEnd - 1 - lineStart);
        if (std::optional<HistoryEntry> entry = decode(line))
            page.entries.append(std::move(*entry));
        lineEnd = lineStart;
        buffer.truncate(qsizetype(lineEnd - bufferStart));
    }
    page.nextEnd = lineEnd;
    return page;
}

} // namespace studymoat
