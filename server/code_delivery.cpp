#include "code_delivery.h"

#include <QProcess>
#include <QTimer>

#include <memory>

namespace studymoat::server {

void writeLine(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

CodeDelivery codeDelivery(const QStringList &mailCommand, const QHostAddress &listenAddress)
{
    if (!mailCommand.isEmpty())
        return CodeDelivery::mailCommand;
    // Printing codes is safe only where nobody but this machine's users can ask for one.
    return listenAddress.isLoopback() ? CodeDelivery::console : CodeDelivery::none;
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

MailSender::MailSender(QStringList command, QObject *parent)
    : QObject(parent)
    , m_command(std::move(command))
{
}

MailSender::~MailSender()
{
    // Mail programs still running are stopped without reporting back: their requests are gone.
    const QList<QProcess *> running = findChildren<QProcess *>(Qt::FindDirectChildrenOnly);
    for (QProcess *process : running) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(1000);
    }
}

void MailSender::send(const QByteArray &message, std::function<void(bool)> done)
{
    auto *process = new QProcess(this);
    process->setProgram(m_command.first());
    process->setArguments(m_command.mid(1));
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);

    auto finish = std::make_shared<std::function<void(bool)>>(std::move(done));
    const auto settle = [process, finish](bool delivered) {
        if (!*finish)
            return;
        const std::function<void(bool)> callback = std::exchange(*finish, nullptr);
        process->deleteLater();
        callback(delivered);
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
