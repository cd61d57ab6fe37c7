#include "code_delivery.h"

#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace studymoat::server {

void writeLine(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

CodeDelivery codeDelivery(const QStringList &mailCommand, bool dev)
{
    if (!mailCommand.isEmpty())
        return CodeDelivery::mailCommand;
    return dev ? CodeDelivery::console : CodeDelivery::none;
}

QByteArray encodedHeaderWords(const QString &text, qsizetype firstLineUsed)
{
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
    if (plain && !text.contains(QStringLiteral("=?")))
        return text.toLatin1();
    // Each word holds whole characters and, with "=?UTF-8?B?" and "?=", fits the rest of its line of
    // at most 76 characters; the next word starts a folded line after one space.
    constexpr qsizetype lineLength = 76;
    constexpr qsizetype wordOverhead = 12;
    const auto bytesFitting = [](qsizetype used) { return std::max<qsizetype>(3, (lineLength - used - wordOverhead) / 4 * 3); };
    QByteArray encoded;
    QByteArray chunk;
    qsizetype capacity = bytesFitting(firstLineUsed);
    const auto flush = [&] {
        if (!encoded.isEmpty())
            encoded += "\r\n ";
        encoded += "=?UTF-8?B?" + chunk.toBase64() + "?=";
        chunk.clear();
        capacity = bytesFitting(1);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray character = text.mid(i, length).toUtf8();
        i += length - 1;
        if (!chunk.isEmpty() && chunk.size() + character.size() > capacity)
            flush();
        chunk += character;
    }
    if (!chunk.isEmpty())
        flush();
    return encoded;
}

QByteArray verificationMail(const QString &from, const QString &to, const QString &code, const QString &language,
                            const QDateTime &date, const QString &messageDomain)
{
    const bool russian = language == u"ru";
    const QString subject = russian ? QStringLiteral("Ваш код подтверждения Studymoat")
                                    : QStringLiteral("Your Studymoat verification code");
    const QString body = russian
        ? QStringLiteral("Ваш код подтверждения Studymoat: %1.\r\n"
                         "Он действует 10 минут. Если вы его не запрашивали, просто не обращайте внимания на это письмо.\r\n")
              .arg(code)
        : QStringLiteral("Your Studymoat verification code is %1.\r\n"
                         "It is valid for 10 minutes. If you did not ask for it, ignore this message.\r\n")
              .arg(code);
    const QByteArray messageId = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + '@'
        + (messageDomain.isEmpty() ? QByteArrayLiteral("studymoat.invalid") : messageDomain.toLatin1());

    QByteArray mail;
    if (!from.isEmpty())
        mail += "From: " + from.toUtf8() + "\r\n";
    mail += "To: " + to.toUtf8() + "\r\n";
    mail += "Date: " + date.toUTC().toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    mail += "Message-ID: <" + messageId + ">\r\n";
    mail += "Subject: " + encodedHeaderWords(subject, qsizetype(sizeof("Subject: ") - 1)) + "\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Language: " + QByteArray(russian ? "ru" : "en") + "\r\n";
    mail += "Content-Transfer-Encoding: 8bit\r\n";
    mail += "\r\n";
    mail += body.toUtf8();
    return mail;
}

MailSender::MailSender(QStringList command, int concurrency, int queueLength, std::chrono::milliseconds queueTimeout,
                       QObject *parent)
    : QObject(parent)
    , m_command(std::move(command))
    , m_concurrency(std::max(1, concurrency))
    , m_queueLength(std::max(0, queueLength))
    , m_queueTimeout(queueTimeout)
{
    // Mails that waited too long give up from the front of the queue, the oldest first.
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, [this] {
        while (!m_queue.empty() && m_queue.front().deadline.hasExpired()) {
            const std::function<void(bool)> done = std::move(m_queue.front().done);
            m_queue.pop_front();
            qWarning("studymoat-server: a verification mail waited too long for the mail command");
            done(false);
        }
        if (!m_queue.empty())
            m_expiry.start(std::max<qint64>(1, m_queue.front().deadline.remainingTime()));
    });
}

MailSender::~MailSender()
{
    // Mail programs still running are stopped without reporting back: their requests are gone.
    m_queue.clear();
    const QList<QProcess *> running = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : running) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
    }
}

bool MailSender::send(const QByteArray &message, std::function<void(bool)> done)
{
    if (m_running < m_concurrency) {
        run(message, std::move(done));
        return true;
    }
    if (qsizetype(m_queue.size()) >= m_queueLength)
        return false;
    m_queue.push_back({message, std::move(done), QDeadlineTimer(m_queueTimeout)});
    if (!m_expiry.isActive())
        m_expiry.start(m_queueTimeout);
    return true;
}

void MailSender::startNext()
{
    if (m_queue.empty() || m_running >= m_concurrency)
        return;
    Waiting next = std::move(m_queue.front());
    m_queue.pop_front();
    run(next.message, std::move(next.done));
}

void MailSender::run(const QByteArray &message, std::function<void(bool)> done)
{
    ++m_running;
    auto *process = new QProcess(this);
    process->setProgram(m_command.first());
    process->setArguments(m_command.mid(1));
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);

    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    const auto settle = [this, process, finish](bool delivered) {
        if (!*finish)
            return;
        const std::function<void(bool)> callback = std::exchange(*finish, nullptr);
        process->deleteLater();
        --m_running;
        callback(delivered);
        startNext();
    };
    connect(process, &QProcess::finished, this, [settle](int exitCode, QProcess::ExitStatus status) {
        settle(status == QProcess::NormalExit && exitCode == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [settle, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qWarning("studymoat-server: the mail command could not be started: %s", qPrintable(process->errorString()));
            settle(false);
        }
    });
    QTimer::singleShot(timeout, process, [process] {
        qWarning("studymoat-server: the mail command did not finish in time");
        process->kill();
    });
    process->start();
    process->write(message);
    process->closeWriteChannel();
}

} // namespace studymoat::server
