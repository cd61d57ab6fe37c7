#include "code_delivery.h"

#include <QProcess>
#include <QTimer>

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

QByteArray verificationMail(const QString &from, const QString &to, const QString &code)
{
    QByteArray mail;
    if (!from.isEmpty())
        mail += "From: " + from.toUtf8() + "\r\n";
    mail += "To: " + to.toUtf8() + "\r\n";
    mail += "Subject: Your Studymoat verification code\r\n";
    mail += "MIME-Version: 1.0\r\n";
    mail += "Content-Type: text/plain; charset=UTF-8\r\n";
    mail += "Content-Transfer-Encoding: 8bit\r\n";
    mail += "\r\n";
    mail += "Your Studymoat verification code is " + code.toLatin1() + ".\r\n";
    mail += "It is valid for 10 minutes. If you did not ask for it, ignore this message.\r\n";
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
