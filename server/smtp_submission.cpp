/*
 * Hands one mail to a relay over SMTP, as a state machine driven by the socket's signals, with
 * m_step naming the command whose answer is awaited. The constructor connects; received() cuts the
 * incoming bytes into complete answers, and answered() checks each one's code and sends the next
 * command. The exchange ends in finish(), which gives the result to the callback once and
 * schedules the object's own deletion, so it has to live on the heap. A callback still held in
 * m_done means that the exchange is running.
 */
#include "smtp_submission.h"

#include <QSslConfiguration>
#include <QSslSocket>

#include <optional>

namespace studymoat::server {

namespace {

// The capability `name` in an EHLO answer's lines ("250-AUTH PLAIN LOGIN"), with its words after it.
std::optional<QList<QByteArray>> capability(const QByteArray &answer, const QByteArray &name)
{
    // The first four characters, "250-" or "250 ", are cut off and the rest is upper-cased, so
    // `name` has to be given in capitals. "250-AUTH PLAIN LOGIN" gives PLAIN and LOGIN; a
    // capability without words, such as STARTTLS, gives an empty list, which still differs from
    // nothing.
    for (const QByteArray &line : answer.split('\n')) {
        const QList<QByteArray> words = line.mid(4).trimmed().toUpper().split(' ');
        if (!words.isEmpty() && words.first() == name)
            return words.mid(1);
    }
    return std::nullopt;
}

const char *stepName(int step)
{
    // Indexed by the numeric value of m_step, so the order here has to match that of Step; EHLO
    // stands twice because it is sent again after STARTTLS.
    static const char *const names[] = {"greeting", "EHLO", "STARTTLS", "EHLO", "AUTH", "MAIL FROM", "RCPT TO", "DATA", "the message", "QUIT"};
    return names[step];
}

} // namespace

SmtpSubmission::SmtpSubmission(const SmtpRelay &relay, QByteArray sender, QByteArray recipient, QByteArray message,
                               std::chrono::milliseconds timeout, std::function<void(bool)> done, QObject *parent)
    : QObject(parent)
    , m_relay(relay)
    , m_sender(std::move(sender))
    , m_recipient(std::move(recipient))
    , m_message(std::move(message))
    , m_done(std::move(done))
    , m_socket(new QSslSocket(this))
{
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // The file's certificates are added to the default ones, not put in their place.
    if (!relay.caFile.isEmpty())
        tls.addCaCertificates(relay.caFile);
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    m_socket->setSslConfiguration(tls);
    m_socket->setPeerVerifyName(relay.host);
    connect(m_socket, &QSslSocket::readyRead, this, &SmtpSubmission::received);
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        // With TLS from the start this runs while the step is still the greeting, so only the flag
        // is set and the relay speaks first.
        m_encrypted = true;
        // After STARTTLS the relay forgets what it said before: it is asked again.
        if (m_step == Step::startTls) {
            m_step = Step::helloAgain;
            m_socket->write("EHLO " + m_relay.heloName.toLatin1() + "\r\n");
        }
    });
    // A certificate that does not check is never passed over: the connection ends with an error.
    connect(m_socket, &QSslSocket::errorOccurred, this, [this] {
        qWarning("studymoat-server: the code mail was not sent: the connection to the mail relay failed at %s (%s)",
                 stepName(int(m_step)), qPrintable(m_socket->errorString()));
        finish(false);
    });
    // One timer covers the whole exchange: no answer restarts it, so a relay that replies slowly
    // at every step still runs out of time.
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finish(false, "did not answer in time"); });
    m_timeout.start(timeout);
    if (relay.security == SmtpRelay::Security::tls)
        m_socket->connectToHostEncrypted(relay.host, relay.port);
    else
        m_socket->connectToHost(relay.host, relay.port);
}

// Brings the line ends to CRLF, doubles a leading dot and adds the lone dot that ends the mail.
// "a\n.b\n" becomes "a\r\n..b\r\n.\r\n"; without the doubling, a line of a single dot would end
// the mail early.
QByteArray SmtpSubmission::dataOf(const QByteArray &message)
{
    QByteArray data;
    data.reserve(message.size() + 16);
    const QList<QByteArray> lines = QByteArray(message).replace("\r\n", "\n").split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A message ending in a line break splits into one empty piece at the end, which is not a
        // line of its own.
        if (i == lines.size() - 1 && lines[i].isEmpty())
            break;
        if (lines[i].startsWith('.'))
            data += '.';
        data += lines[i] + "\r\n";
    }
    return data + ".\r\n";
}

void SmtpSubmission::received()
{
    // A read may stop in the middle of a line or bring several; an unfinished line stays in
    // m_pending, and the lines of an unfinished answer in m_answer, until the next read.
    m_pending += m_socket->readAll();
    // An answer is complete with its last line, the one whose code is followed by a space.
    for (qsizetype end; (end = m_pending.indexOf("\r\n")) >= 0;) {
        const QByteArray line = m_pending.left(end);
        m_pending.remove(0, end + 2);
        bool number = false;
        const int code = line.left(3).toInt(&number);
        if (!number || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
            return finish(false, "answered something else than SMTP");
        m_answer += line + '\n';
        if (line.size() > 3 && line[3] == '-')
            continue;
        const QByteArray answer = std::exchange(m_answer, QByteArray());
        answered(code, answer);
        // The answer may have ended the exchange; the object still exists, as its deletion is
        // deferred, but further lines must not be handled.
        if (!m_done)
            return;
    }
}

void SmtpSubmission::answered(int code, const QByteArray &text)
{
    const int expected = m_step == Step::greeting || m_step == Step::startTls ? 220
        : m_step == Step::authenticate                                         ? 235
        : m_step == Step::data                                                 ? 354
                                                                               : 250;
    // 251 also accepts a recipient: the relay will forward the mail.
    const bool accepted = code == expected || (m_step == Step::recipient && code == 251);
    if (!accepted) {
        qWarning("studymoat-server: the mail relay refused %s with %d", stepName(int(m_step)), code);
        return finish(false);
    }
    switch (m_step) {
    case Step::greeting:
        m_step = Step::hello;
        m_socket->write("EHLO " + m_relay.heloName.toLatin1() + "\r\n");
        break;
    case Step::hello:
    case Step::helloAgain:
        m_capabilities = text;
        afterHello();
        break;
    case Step::startTls:
        // Whatever came with the plain answer would pass for protected: a relay that sends more is refused.
        if (!m_pending.isEmpty())
            return finish(false, "sent more than its answer to STARTTLS");
        // The step stays at startTls until the handshake is done; the handler of encrypted() then
        // sends the second EHLO.
        m_socket->startClientEncryption();
        break;
    case Step::authenticate:
        mailFrom();
        break;
    case Step::sender:
        command("RCPT TO:<" + m_recipient + '>', Step::recipient);
        break;
    case Step::recipient:
        command("DATA", Step::data);
        break;
    case Step::data:
        m_step = Step::message;
        m_socket->write(dataOf(m_message));
        break;
    case Step::message:
        // The relay has the mail; the goodbye is a courtesy.
        m_socket->write("QUIT\r\n");
        m_socket->disconnectFromHost();
        finish(true);
        break;
    case Step::quit:
        break;
    }
}

void SmtpSubmission::afterHello()
{
    // Runs after each EHLO. m_encrypted keeps the second pass from asking for STARTTLS again, so
    // it goes on to signing in or to the sender.
    if (m_relay.security == SmtpRelay::Security::startTls && !m_encrypted) {
        if (!capability(m_capabilities, "STARTTLS"))
            return finish(false, "offers no STARTTLS");
        return command("STARTTLS", Step::startTls);
    }
    if (m_relay.user.isEmpty())
        return mailFrom();
    const std::optional<QList<QByteArray>> mechanisms = capability(m_capabilities, "AUTH");
    if (!mechanisms || !mechanisms->contains("PLAIN"))
        return finish(false, "offers no AUTH PLAIN");
    m_step = Step::authenticate;
    // PLAIN takes an empty identity, the user and the password, separated by zero bytes: user "u"
    // with password "p" is sent as "AHUAcA==".
    m_socket->write("AUTH PLAIN " + (QByteArray(1, '\0') + m_relay.user.toUtf8() + '\0' + m_relay.password).toBase64() + "\r\n");
}

void SmtpSubmission::mailFrom()
{
    command("MAIL FROM:<" + m_sender + '>' + (capability(m_capabilities, "8BITMIME") ? " BODY=8BITMIME" : ""), Step::sender);
}

void SmtpSubmission::command(const QByteArray &line, Step next)
{
    // The step changes along with the command, so the next answer is judged as the answer to this
    // one.
    m_step = next;
    m_socket->write(line + "\r\n");
}

void SmtpSubmission::finish(bool accepted, const char *why)
{
    // A timeout, a socket error and an answer can each lead here; only the first call counts.
    // `why` is left out where the caller has logged the reason itself or the mail was accepted.
    if (!m_done)
        return;
    m_timeout.stop();
    if (why)
        qWarning("studymoat-server: the code mail was not sent: the mail relay %s (at %s)", why, stepName(int(m_step)));
    const std::function<void(bool)> done = std::exchange(m_done, nullptr);
    // Disconnected before abort(), so that closing the socket calls no handler of this object
    // again.
    m_socket->disconnect(this);
    if (!accepted)
        m_socket->abort();
    deleteLater();
    done(accepted);
}

} // namespace studymoat::server
