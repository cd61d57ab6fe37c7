#pragma once

#include "smtp_submission.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <map>
#include <functional>

namespace studymoat::server {

// How verification codes reach people: submitted to the configured mail server, handed to the
// configured mail program, on the console of a
// development server (only when asked for: a loopback listener may still sit behind a public
// reverse proxy), or not at all.
enum class CodeDelivery { mailRelay, mailCommand, console, none };
CodeDelivery codeDelivery(const SmtpRelay &relay, const QStringList &mailCommand, bool dev);

// The verification mail as the mail program reads it on its standard input ("sendmail -t" style:
// the recipients come from the headers), in the language the app asked in ("ru" or English for
// anything else), dated `date`, its Message-ID in `messageDomain`.
QByteArray verificationMail(const QString &from, const QString &to, const QString &code, const QString &language,
                            const QDateTime &date, const QString &messageDomain);

// `text` as RFC 2047 encoded words (UTF-8, base64) for a header, folded so no line passes 76
// characters; plain ASCII text without "=?" stays as it is.
QByteArray encodedHeaderWords(const QString &text, qsizetype firstLineUsed);

// Writes `text` and a line break to `stream` at once: the console where local codes appear.
void writeLine(std::FILE *stream, const QString &text);

// Submits each mail to the relay (a connection per mail), or hands it to the mail program (never
// through a shell, one process per mail), at most `concurrency` at once; the others wait in a bounded queue, each for at most `queueTimeout`. The
// mails of one network (the requesting client's) share a quarter of the running places and a tenth
// of the queue, and a place that comes free goes to the next network in turn, so one network's
// flood, or a mail server slow for its addresses, never holds up another's code.
class MailSender : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds timeout{30};

    // The relay when it is configured, else the command; `sender` is the envelope's sender.
    MailSender(SmtpRelay relay, QStringList command, QByteArray sender, int concurrency, int queueLength,
               std::chrono::milliseconds queueTimeout, QObject *parent = nullptr);
    ~MailSender() override;

    // False at once when the queue, or the network's share of it, is full. Otherwise `done` is
    // called once, from the event loop, with whether the relay accepted the mail for `recipient`
    // (or the program took it, exit 0); false also when it waited in the queue too long.
    bool send(const QString &network, const QByteArray &recipient, const QByteArray &message, std::function<void(bool)> done);

    // The relay's password, read at start-up.
    void setRelayPassword(QByteArray password) { m_relay.password = std::move(password); }

    int running() const { return m_running; }
    int queued() const { return m_queued; }
    int perNetworkRunning() const { return std::max(1, m_concurrency / 4); }
    int perNetworkQueue() const { return std::max(1, m_queueLength / 10); }

private:
    struct Waiting
    {
        QByteArray recipient;
        QByteArray message;
        std::function<void(bool)> done;
        QDeadlineTimer deadline;
    };
    struct Network
    {
        int running = 0;
        std::deque<Waiting> waiting;
    };
    void startNext();
    void expire();
    void scheduleExpiry();
    void run(const QString &network, const QByteArray &recipient, const QByteArray &message, std::function<void(bool)> done);

    SmtpRelay m_relay;
    QStringList m_command;
    QByteArray m_sender;
    int m_concurrency;
    int m_queueLength;
    std::chrono::milliseconds m_queueTimeout;
    int m_running = 0;
    int m_queued = 0;
    std::map<QString, Network> m_networks; // those with mails running or waiting
    std::deque<QString> m_turns;           // networks with mails waiting, the next to start first
    QTimer m_expiry;
};

} // namespace studymoat::server
