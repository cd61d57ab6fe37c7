#pragma once

#include <QDateTime>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>

namespace studymoat::server {

// How verification codes reach people: by the configured mail program, on the console of a
// development server (only when asked for: a loopback listener may still sit behind a public
// reverse proxy), or not at all.
enum class CodeDelivery { mailCommand, console, none };
CodeDelivery codeDelivery(const QStringList &mailCommand, bool dev);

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

// Runs the mail program, never through a shell, one process per mail, at most `concurrency` at
// once; the others wait in a bounded queue, each for at most `queueTimeout`.
class MailSender : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds timeout{30};

    MailSender(QStringList command, int concurrency, int queueLength, std::chrono::milliseconds queueTimeout,
               QObject *parent = nullptr);
    ~MailSender() override;

    // False at once when the queue is full. Otherwise `done` is called once, from the event loop, with
    // whether the program took the mail (exit 0); false also when it waited in the queue too long.
    bool send(const QByteArray &message, std::function<void(bool)> done);

    int running() const { return m_running; }
    int queued() const { return int(m_queue.size()); }

private:
    struct Waiting
    {
        QByteArray message;
        std::function<void(bool)> done;
        QDeadlineTimer deadline;
    };
    void startNext();
    void run(const QByteArray &message, std::function<void(bool)> done);

    QStringList m_command;
    int m_concurrency;
    int m_queueLength;
    std::chrono::milliseconds m_queueTimeout;
    int m_running = 0;
    std::deque<Waiting> m_queue;
    QTimer m_expiry;
};

} // namespace studymoat::server
