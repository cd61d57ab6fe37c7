#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QSslSocket;

namespace studymoat::server {

// The mail server the codes are submitted to (RFC 6409), as the settings give it.
struct SmtpRelay
{
    enum class Security {
        startTls, // a plain connection that must turn to TLS before anything else (port 587)
        tls,      // TLS from the first byte (port 465)
        none,     // no TLS: only to a relay on this machine
    };

    QString host;
    quint16 port = 587;
    Security security = Security::startTls;
    QString user;          // AUTH PLAIN when set
    QByteArray password;   // read from the password file at start-up; never logged
    QString caFile;        // authorities to trust besides the system's, for a relay of one's own
    QString heloName;      // how the server names itself in EHLO

    bool isConfigured() const { return !host.isEmpty(); }
};

// Hands one mail to the relay: EHLO, STARTTLS (unless TLS from the start), EHLO again, AUTH PLAIN,
// MAIL FROM, RCPT TO, DATA, QUIT. The relay's certificate is checked against its name; a relay
// that does not offer STARTTLS, or a certificate that does not check, ends the attempt before the
// password or the mail is sent. `done` is called once, with whether the relay accepted the mail.
class SmtpSubmission final : public QObject
{
    Q_OBJECT

public:
    SmtpSubmission(const SmtpRelay &relay, QByteArray sender, QByteArray recipient, QByteArray message,
                   std::chrono::milliseconds timeout, std::function<void(bool)> done, QObject *parent);

    // The message as DATA carries it: lines ending in CRLF, a leading dot doubled, the final dot line.
    static QByteArray dataOf(const QByteArray &message);

private:
    enum class Step { greeting, hello, startTls, helloAgain, authenticate, sender, recipient, data, message, quit };

    void received();
    void answered(int code, const QByteArray &text);
    void hello();
    void afterHello();
    void mailFrom();
    void command(const QByteArray &line, Step next);
    void finish(bool accepted, const char *why = nullptr);

    const SmtpRelay &m_relay;
    QByteArray m_sender;
    QByteArray m_recipient;
    QByteArray m_message;
    std::function<void(bool)> m_done;
    QSslSocket *m_socket;
    QTimer m_timeout;
    Step m_step = Step::greeting;
    QByteArray m_pending;   // received, not yet read as lines
    QByteArray m_answer;    // the lines of the answer so far
    QByteArray m_capabilities;
    bool m_encrypted = false;
};

} // namespace studymoat::server
