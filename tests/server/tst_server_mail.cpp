// Codes through a real MTA: a private exim daemon on loopback delivering to a maildir. The server
// submits each message to it itself, over STARTTLS with a certificate of a throwaway authority and
// AUTH PLAIN (the port it uses takes mail from authenticated senders only); or its mail command
// hands the message to exim in submission mode, which relays it to the daemon's other port. The
// system's own MTA is neither configured nor used.

#include "account_fixture.h"
#include "certificates.h"
#include "server_fixture.h"
#include "server_process.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

using AccessMode = AccountFlows::AccessMode;

namespace {

const QString exim = u"/usr/sbin/exim4"_s;

// Exim takes a -C file from root only when root owns it and nobody else may write it.
bool writeConfig(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0
        && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
}

// Deliveries run as the MTA's own user once a -C file is given, so its folders belong to it.
bool makeEximFolder(const QString &path)
{
    const passwd *user = ::getpwnam("Debian-exim");
    return user && QDir().mkpath(path) && ::chown(QFile::encodeName(path).constData(), user->pw_uid, user->pw_gid) == 0;
}

QString eximCommon(const QString &folder)
{
    return uR"(spool_directory = %1/spool
log_file_path = %1/log/%slog
pid_file_path = %1/exim.pid
keep_environment =
never_users =
)"_s.arg(folder);
}

const QString relayUser = u"codes"_s;
const QString relayPassword = u"relay-password-0123456789"_s;

// The daemon: on `submission` mail from authenticated senders only, offered STARTTLS first; on
// `open` mail from anyone (exim's own submission program). Everything goes into one maildir.
QString daemonConfig(const QString &folder, quint16 submission, quint16 open)
{
    return uR"(primary_hostname = mail.test
qualify_domain = mail.test
daemon_smtp_ports = %2 : %3
local_interfaces = 127.0.0.1
acl_smtp_rcpt = check_recipient
acl_smtp_data = accept
domainlist local_domains = *
tls_advertise_hosts = *
tls_certificate = %1/tls/site.pem
tls_privatekey = %1/tls/site.key
)"_s.arg(folder).arg(submission).arg(open)
        + eximCommon(folder) + uR"(
begin acl
check_recipient:
  accept authenticated = *
  accept condition = ${if eq{$received_port}{%2}}
  deny message = authentication required
begin routers
local_maildir:
  driver = accept
  transport = maildir_delivery
begin transports
maildir_delivery:
  driver = appendfile
  directory = %1/maildir
  maildir_format
  create_directory
  envelope_to_add
  return_path_add
  user = Debian-exim
begin authenticators
plain:
  driver = plaintext
  public_name = PLAIN
  server_prompts = :
  server_condition = ${if and {{eq{$auth2}{%3}}{eq{$auth3}{%4}}}}
  server_set_id = $auth2
  server_advertise_condition = ${if def:tls_in_cipher}
)"_s.arg(folder).arg(open).arg(relayUser, relayPassword);
}

// What the server's mail command runs: exim reads the message (-t), then relays it to the daemon
// before it exits (-odi), so its exit status says whether the daemon took it.
QString submitConfig(const QString &folder, quint16 port)
{
    return uR"(primary_hostname = studymoat.test
qualify_domain = studymoat.test
)"_s + eximCommon(folder) + uR"(
begin routers
to_daemon:
  driver = manualroute
  route_list = * 127.0.0.1
  self = send
  transport = relay
begin transports
relay:
  driver = smtp
  port = %1
  allow_localhost
  hosts_avoid_tls = *
)"_s.arg(port);
}

QString headerValue(const QString &message, const QString &name)
{
    const QString headers = message.left(message.indexOf(u"\n\n"_s));
    // Folded lines continue with white space.
    const QRegularExpression line(u"(?im)^%1:[ \\t]*((?:.*)(?:\\n[ \\t].*)*)$"_s.arg(QRegularExpression::escape(name)));
    QString value = line.match(headers).captured(1);
    return value.replace(QRegularExpression(u"\\n[ \\t]+"_s), u" "_s).trimmed();
}

// RFC 2047 encoded words in base64 with UTF-8, the white space between two of them dropped.
QString decodedWords(const QString &value)
{
    const QRegularExpression word(u"=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="_s, QRegularExpression::CaseInsensitiveOption);
    QByteArray decoded;
    qsizetype at = 0;
    for (QRegularExpressionMatchIterator it = word.globalMatch(value); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString between = value.mid(at, match.capturedStart() - at);
        if (!between.trimmed().isEmpty())
            decoded += between.toUtf8();
        decoded += QByteArray::fromBase64(match.captured(1).toLatin1());
        at = match.capturedEnd();
    }
    return QString::fromUtf8(decoded + value.mid(at).toUtf8());
}

QStringList delivered(const QString &maildir)
{
    QStringList files;
    for (QDirIterator it(maildir + u"/new"_s, QDir::Files); it.hasNext();)
        files.append(it.next());
    return files;
}

// The daemon, started on two free ports, its TLS certificate from a throwaway authority.
struct PrivateMta
{
    QTemporaryDir root;
    ChildProcess daemon;
    quint16 submissionPort = 0;
    quint16 openPort = 0;
    QString maildir;
    QString authority; // the CA file the server is told to trust

    // Empty when it runs; otherwise what went wrong.
    QString start()
    {
        // The MTA's user must reach its folders: a folder of its own, open to walk through.
        if (!root.isValid()
            || !QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther))
            return u"no folder"_s;
        const QString daemonFolder = root.filePath(u"daemon"_s);
        const QString submitFolder = root.filePath(u"submit"_s);
        for (const QString &folder : {daemonFolder, daemonFolder + u"/spool"_s, daemonFolder + u"/log"_s, daemonFolder + u"/maildir"_s,
                                      daemonFolder + u"/tls"_s, submitFolder, submitFolder + u"/spool"_s, submitFolder + u"/log"_s})
            if (!makeEximFolder(folder))
                return u"cannot make "_s + folder;
        maildir = daemonFolder + u"/maildir"_s;
        QString log;
        if (makeCertificates(QDir(daemonFolder + u"/tls"_s), &log).size() != 1)
            return u"no certificates: "_s + log;
        const passwd *user = ::getpwnam("Debian-exim");
        for (const QString &file : {u"site.pem"_s, u"site.key"_s})
            if (::chown(QFile::encodeName(daemonFolder + u"/tls/"_s + file).constData(), user->pw_uid, user->pw_gid) != 0)
                return u"cannot hand the certificate to the MTA"_s;
        authority = daemonFolder + u"/tls/ca.pem"_s;
        // A port taken meanwhile: again with others.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const quint16 submission = freePort();
            const quint16 open = freePort();
            if (submission == open || !writeConfig(root.filePath(u"daemon.conf"_s), daemonConfig(daemonFolder, submission, open))
                || !writeConfig(root.filePath(u"submit.conf"_s), submitConfig(submitFolder, open)))
                continue;
            daemon.start(exim, {u"-C"_s, root.filePath(u"daemon.conf"_s), u"-bdf"_s}, QProcessEnvironment::systemEnvironment(), true);
            QTcpSocket probe;
            const bool settled = QTest::qWaitFor([&] {
                if (daemon.hasExited())
                    return true;
                probe.abort();
                probe.connectToHost(QHostAddress::LocalHost, submission);
                return probe.waitForConnected(200);
            }, 20'000);
            if (settled && !daemon.hasExited()) {
                submissionPort = submission;
                openPort = open;
                return {};
            }
            daemon.stop(); // it never answered on that port: try others
        }
        return u"exim did not start: "_s + daemon.lines.join(u'\n');
    }

    QString submitConfigFile() const { return root.filePath(u"submit.conf"_s); }
};

// The server's settings for mail through the daemon: submitted by the server itself, or through
// exim's submission program.
void configureMail(QSettings &settings, const PrivateMta &mta, const QString &transport, const QString &folder)
{
    settings.setValue(u"mail/from"_s, u"codes@studymoat.example"_s);
    if (transport == u"command") {
        settings.setValue(u"mail/command"_s, u"%1 -C %2 -odi -t"_s.arg(exim, mta.submitConfigFile()));
        return;
    }
    const QString passwordFile = folder + u"/relay-password"_s;
    QFile file(passwordFile);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate, QFile::ReadOwner | QFile::WriteOwner))
        file.write((transport == u"wrong password" ? u"not-"_s + relayPassword : relayPassword).toUtf8() + '\n');
    settings.setValue(u"mail/relay"_s, u"127.0.0.1:%1"_s.arg(mta.submissionPort));
    settings.setValue(u"mail/security"_s, u"starttls"_s);
    settings.setValue(u"mail/user"_s, relayUser);
    settings.setValue(u"mail/passwordFile"_s, passwordFile);
    if (transport != u"untrusted certificate")
        settings.setValue(u"mail/caFile"_s, mta.authority);
}

} // namespace

class TestServerMail : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        REQUIRE_SECRET_SERVICE();
        QVERIFY2(::geteuid() == 0, "exim takes a private configuration from root only: run the tests through scripts/test-session.sh");
        QVERIFY2(QFileInfo(exim).isExecutable(), "exim4-daemon-light is not installed");
    }
    void codeArrivesThroughTheMta_data();
    void codeArrivesThroughTheMta();
    void refusedSubmissionSendsNothing_data();
    void refusedSubmissionSendsNothing();
};

void TestServerMail::codeArrivesThroughTheMta_data()
{
    QTest::addColumn<AppLanguage>("language");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("codeText");

    QTest::newRow("Russian, submitted") << AppLanguage::russian << u"relay"_s << u"Ваш код подтверждения Studymoat"_s
                                        << u"Ваш код подтверждения Studymoat: (\\d{6})\\."_s;
    QTest::newRow("English, submitted") << AppLanguage::english << u"relay"_s << u"Your Studymoat verification code"_s
                                        << u"Your Studymoat verification code is (\\d{6})\\."_s;
    QTest::newRow("English, mail command") << AppLanguage::english << u"command"_s << u"Your Studymoat verification code"_s
                                           << u"Your Studymoat verification code is (\\d{6})\\."_s;
}

void TestServerMail::codeArrivesThroughTheMta()
{
    QFETCH(AppLanguage, language);
    QFETCH(QString, transport);
    QFETCH(QString, subject);
    QFETCH(QString, codeText);

    QVERIFY(clearKeyringToken());
    PrivateMta mta;
    const QString problem = mta.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    AccountFixture f(false);
    const QString settingsFile = f.root.filePath(u"server.conf"_s);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        configureMail(settings, mta, transport, f.root.path());
    }
    ChildProcess server;
    const QString base = startServer(server, QStringLiteral(STUDYMOAT_SERVER),
                                     {u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s, u"--database"_s,
                                      f.root.filePath(u"state/server.sqlite"_s)});
    QVERIFY2(!base.isEmpty(), qPrintable(server.lines.join(u'\n')));
    // The server tells how codes go out after the line that says it listens: it may come a read later.
    const QString how = transport == u"relay" ? u"E-mail codes: submitted to 127.0.0.1:%1 (STARTTLS)"_s.arg(mta.submissionPort)
                                              : u"E-mail codes: sent with %1"_s.arg(exim);
    QTRY_VERIFY_WITH_TIMEOUT(server.lines.contains(how), 5000);

    f.preferences->setValue(PreferenceKey::language, rawValue(language));
    f.preferences->setValue(PreferenceKey::backendBaseURL, base + u"/api"_s);
    f.start();
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    f.flows->setEmailText(u"Learner@Example.com"_s);
    f.flows->requestEmailCode();
    QTRY_COMPARE_WITH_TIMEOUT(f.flows->statusText(), f.t("code_sent"), 30'000);

    QTRY_COMPARE_WITH_TIMEOUT(delivered(mta.maildir).size(), 1, 30'000);
    QFile file(delivered(mta.maildir).first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString message = QString::fromUtf8(file.readAll()).replace(u"\r\n"_s, u"\n"_s);

    QCOMPARE(headerValue(message, u"From"_s), u"codes@studymoat.example"_s);
    QCOMPARE(headerValue(message, u"To"_s), u"learner@example.com"_s);
    QCOMPARE(headerValue(message, u"Envelope-to"_s), u"learner@example.com"_s);
    // Submitted by the server itself: over TLS ("s") and authenticated ("a"), as the sender it gave.
    if (transport == u"relay") {
        QVERIFY2(headerValue(message, u"Received"_s).contains(u"with esmtpsa"_s), qPrintable(message));
        QCOMPARE(headerValue(message, u"Return-path"_s), u"<codes@studymoat.example>"_s);
    }
    const QDateTime date = QDateTime::fromString(headerValue(message, u"Date"_s), Qt::RFC2822Date);
    QVERIFY2(date.isValid() && qAbs(date.secsTo(asked)) < 120, qPrintable(headerValue(message, u"Date"_s)));
    QVERIFY2(QRegularExpression(u"^<[0-9a-f-]{36}@studymoat\\.example>$"_s).match(headerValue(message, u"Message-ID"_s)).hasMatch(),
             qPrintable(message));
    // Only the server's own Message-ID: exim added none of its own.
    QCOMPARE(message.count(QRegularExpression(u"(?im)^Message-ID:"_s)), 1);
    const QString rawSubject = headerValue(message, u"Subject"_s);
    if (language == AppLanguage::russian)
        QVERIFY2(rawSubject.startsWith(u"=?UTF-8?B?"_s), qPrintable(rawSubject));
    QCOMPARE(decodedWords(rawSubject), subject);
    QCOMPARE(headerValue(message, u"Content-Type"_s), u"text/plain; charset=UTF-8"_s);
    for (const QString &line : message.split(u'\n'))
        QVERIFY2(line.size() <= 998, qPrintable(line.left(80)));

    const QRegularExpressionMatch code = QRegularExpression(codeText).match(message);
    QVERIFY2(code.hasMatch(), qPrintable(message));
    f.flows->setCodeText(code.captured(1));
    f.flows->verifyEmailCode();
    QTRY_COMPARE_WITH_TIMEOUT(f.flows->accessMode(), AccessMode::account, 15'000);
    QCOMPARE(f.flows->signedInEmail(), std::optional<QString>(u"learner@example.com"_s));
    QVERIFY(f.settleStore());
    // The code went by mail only, never to the console, and the relay's password appears nowhere.
    QVERIFY(!server.lines.join(u'\n').contains(code.captured(1)));
    QVERIFY(!server.lines.join(u'\n').contains(relayPassword));
}

void TestServerMail::refusedSubmissionSendsNothing_data()
{
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("logged");

    QTest::newRow("wrong password") << u"wrong password"_s << u"the mail relay refused AUTH with 535"_s;
    // Neither the password nor the mail goes to a relay whose certificate does not check.
    QTest::newRow("untrusted certificate") << u"untrusted certificate"_s
                                           << u"the code mail was not sent: the connection to the mail relay failed at STARTTLS"_s;
}

void TestServerMail::refusedSubmissionSendsNothing()
{
    QFETCH(QString, transport);
    QFETCH(QString, logged);

    PrivateMta mta;
    const QString problem = mta.start();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QTemporaryDir folder;
    const QString settingsFile = folder.filePath(u"server.conf"_s);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        configureMail(settings, mta, transport, folder.path());
    }
    ChildProcess server;
    const QString base = startServer(server, QStringLiteral(STUDYMOAT_SERVER),
                                     {u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s, u"--database"_s,
                                      folder.filePath(u"state/server.sqlite"_s)},
                                     QProcessEnvironment::systemEnvironment(), true);
    QVERIFY2(!base.isEmpty(), qPrintable(server.lines.join(u'\n')));
    QNetworkAccessManager network;
    const HttpReply reply = httpRequest(network, "POST", QUrl(base + u"/api/auth/email/start"_s), R"({"email":"learner@example.com"})");
    QCOMPARE(reply.status, 502);
    QCOMPARE(reply.text(), u"The verification e-mail could not be sent. Try again later."_s);
    QVERIFY(delivered(mta.maildir).isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(server.lines.join(u'\n').contains(logged), 5000);
    QVERIFY(!server.lines.join(u'\n').contains(relayPassword));
}

QTEST_GUILESS_MAIN(TestServerMail)
#include "tst_server_mail.moc"
