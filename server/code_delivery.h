#pragma once

#include <QHostAddress>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <functional>

namespace studymoat::server {

// How verification codes reach people: by the configured mail program, on the console of a server
// that only this machine can reach (local development), or not at all.
enum class CodeDelivery { mailCommand, console, none };
CodeDelivery codeDelivery(const QStringList &mailCommand, const QHostAddress &listenAddress);

// The verification mail as the mail program reads it on its standard input ("sendmail -t" style:
// the recipients come from the headers).
QByteArray verificationMail(const QString &from, const QString &to, const QString &code);

// Writes `text` and a line break to `stream` at once: the console where local codes appear.
void writeLine(std::FILE *stream, const QString &text);

// Runs the mail program, never through a shell, one process per mail.
class MailSender : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds timeout{30};

    explicit MailSender(QStringList command, QObject *parent = nullptr);
    ~MailSender() override;

    // `done` is called once, from the event loop, with whether the program took the mail (exit 0).
    void send(const QByteArray &message, std::function<void(bool)> done);

private:
    QStringList m_command;
};

} // namespace studymoat::server
