#include "code_delivery.h"

#include <QProcess>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <memory>

namespace studymoat::server {

void writeLine(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

CodeDelivery codeDelivery(const SmtpRelay &relay, const QStringList &mailCommand, bool dev)
{
    if (relay.isConfigured())
        return CodeDelivery::mailRelay;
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

MailSender::MailSender(SmtpRelay relay, QStringList command, QByteArray sender, int concurrency, int queueLength,
                       std::chrono::milliseconds queueTimeout, QObject *parent)
    : QObject(parent)
    , m_relay(std::move(relay))
    , m_command(std::move(command))
    , m_sender(std::move(sender))
    , m_concurrency(std::max(1, concurrency))
    , m_queueLength(std::max(0, queueLength))
    , m_queueTimeout(queueTimeout)
{
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &MailSender::expire);
}

MailSender::~MailSender()
{
    // Deliveries still under way end without reporting back: their requests are gone.
    m_networks.clear();
    for (SmtpSubmission *submission : findChildren<SmtpSubmission *>(Qt::FindDirectChildrenOnly))
        delete submission;
    const QList<QProcess *> running = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : running) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
    }
}

bool MailSender::send(const QString &network, const QByteArray &recipient, const QByteArray &message, std::function<void(bool)> done)
{
    Network &mine = m_networks[network];
    if (m_running < m_concurrency && mine.running < perNetworkRunning()) {
        run(network, recipient, message, std::move(done));
        return true;
    }
    if (m_queued >= m_queueLength || qsizetype(mine.waiting.size()) >= perNetworkQueue()) {
        if (mine.running == 0 && mine.waiting.empty())
            m_networks.erase(network);
        return false;
    }
    if (mine.waiting.empty())
        m_turns.push_back(network);
    mine.waiting.push_back({recipient, message, std::move(done), QDeadlineTimer(m_queueTimeout)});
    ++m_queued;
    scheduleExpiry();
    return true;
}

void MailSender::startNext()
{
    // Each network in turn, skipping those that use their share of the running places already.
    for (qsizetype checked = 0; m_running < m_concurrency && checked < qsizetype(m_turns.size());) {
        const QString network = m_turns.front();
        m_turns.pop_front();
        Network &next = m_networks[network];
        if (next.running >= perNetworkRunning()) {
            m_turns.push_back(network);
            ++checked;
            continue;
        }
        Waiting mail = std::move(next.waiting.front());
        next.waiting.pop_front();
        --m_queued;
        if (!next.waiting.empty())
            m_turns.push_back(network);
        checked = 0;
        run(network, mail.recipient, mail.message, std::move(mail.done));
    }
}

void MailSender::expire()
{
    // Within a network the oldest waits at the front.
    for (auto it = m_networks.begin(); it != m_networks.end();) {
        std::deque<Waiting> &waiting = it->second.waiting;
        while (!waiting.empty() && waiting.front().deadline.hasExpired()) {
            const std::function<void(bool)> done = std::move(waiting.front().done);
            waiting.pop_front();
            --m_queued;
            qWarning("studymoat-server: a verification mail waited too long for the mail command");
            done(false);
        }
        if (waiting.empty())
            m_turns.erase(std::remove(m_turns.begin(), m_turns.end(), it->first), m_turns.end());
        it = it->second.running == 0 && waiting.empty() ? m_networks.erase(it) : std::next(it);
    }
    scheduleExpiry();
}

void MailSender::scheduleExpiry()
{
    qint64 soonest = -1;
    for (const auto &[network, state] : m_networks)
        if (!state.waiting.empty()) {
            const qint64 remaining = std::max<qint64>(1, state.waiting.front().deadline.remainingTime());
            soonest = soonest < 0 ? remaining : std::min(soonest, remaining);
        }
    if (soonest >= 0)
        m_expiry.start(int(std::min<qint64>(soonest, std::numeric_limits<int>::max())));
}

void MailSender::run(const QString &network, const QByteArray &recipient, const QByteArray &message, std::function<void(bool)> done)
{
    ++m_running;
    ++m_networks[network].running;
    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    const auto settle = [this, finish, network](bool delivered) {
        if (!*finish)
            return;
        const std::function<void(bool)> callback = std::exchange(*finish, nullptr);
        --m_running;
        const auto mine = m_networks.find(network);
        if (mine != m_networks.end() && --mine->second.running == 0 && mine->second.waiting.empty())
            m_networks.erase(mine);
        callback(delivered);
        startNext();
    };
    if (m_relay.isConfigured()) {
        new SmtpSubmission(m_relay, m_sender, recipient, message, timeout, settle, this);
        return;
    }

    auto *process = new QProcess(this);
    process->setProgram(m_command.first());
    process->setArguments(m_command.mid(1));
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const auto ended = [settle, process](bool delivered) {
        process->deleteLater();
        settle(delivered);
    };
    connect(process, &QProcess::finished, this, [ended](int exitCode, QProcess::ExitStatus status) {
        ended(status == QProcess::NormalExit && exitCode == 0);
    });
    connect(process, &QProcess::errorOccurred, this, [ended, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            qWarning("studymoat-server: the mail command could not be started: %s", qPrintable(process->errorString()));
            ended(false);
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
