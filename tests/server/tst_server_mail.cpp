// Codes through a real MTA: a private exim daemon on a loopback port delivering to a maildir, and
// the server's mail command handing each message to exim in submission mode, which relays it to
// that daemon. The system's own MTA is neither configured nor used.

#include "account_fixture.h"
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

// The daemon: mail for anyone on loopback, into one maildir.
QString daemonConfig(const QString &folder, quint16 port)
{
    return uR"(primary_hostname = mail.test
qualify_domain = mail.test
daemon_smtp_ports = %2
local_interfaces = 127.0.0.1
acl_smtp_rcpt = accept
acl_smtp_data = accept
domainlist local_domains = *
)"_s.arg(port)
        + eximCommon(folder) + uR"(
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
)"_s.arg(folder);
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
};

void TestServerMail::codeArrivesThroughTheMta_data()
{
    QTest::addColumn<AppLanguage>("language");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("codeText");

    QTest::newRow("Russian") << AppLanguage::russian << u"Ваш код подтверждения Studymoat"_s
                             << u"Ваш код подтверждения Studymoat: (\\d{6})\\."_s;
    QTest::newRow("English") << AppLanguage::english << u"Your Studymoat verification code"_s
                             << u"Your Studymoat verification code is (\\d{6})\\."_s;
}

void TestServerMail::codeArrivesThroughTheMta()
{
    QFETCH(AppLanguage, language);
    QFETCH(QString, subject);
    QFETCH(QString, codeText);

    QVERIFY(clearKeyringToken());
    // The MTA's user must reach its folders: a folder of its own, open to walk through.
    QTemporaryDir mailRoot;
    QVERIFY(mailRoot.isValid());
    QVERIFY(QFile::setPermissions(mailRoot.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther));
    const QString daemonFolder = mailRoot.filePath(u"daemon"_s);
    const QString submitFolder = mailRoot.filePath(u"submit"_s);
    for (const QString &folder : {daemonFolder, daemonFolder + u"/spool"_s, daemonFolder + u"/log"_s, daemonFolder + u"/maildir"_s,
                                  submitFolder, submitFolder + u"/spool"_s, submitFolder + u"/log"_s})
        QVERIFY2(makeEximFolder(folder), qPrintable(folder));

    // The daemon on a free port, again on another if that one was taken meanwhile.
    ChildProcess daemon;
    quint16 port = 0;
    for (int attempt = 0; attempt < 5 && !port; ++attempt) {
        const quint16 candidate = freePort();
        QVERIFY(writeConfig(mailRoot.filePath(u"daemon.conf"_s), daemonConfig(daemonFolder, candidate)));
        daemon.start(exim, {u"-C"_s, mailRoot.filePath(u"daemon.conf"_s), u"-bdf"_s}, QProcessEnvironment::systemEnvironment(), true);
        QTcpSocket probe;
        const bool settled = QTest::qWaitFor([&] {
            if (daemon.hasExited())
                return true;
            probe.abort();
            probe.connectToHost(QHostAddress::LocalHost, candidate);
            return probe.waitForConnected(200);
        }, 20'000);
        if (settled && !daemon.hasExited())
            port = candidate;
        else
            daemon.stop(); // it never answered on that port: try another
    }
    QVERIFY2(port, qPrintable(daemon.lines.join(u'\n')));
    QVERIFY(writeConfig(mailRoot.filePath(u"submit.conf"_s), submitConfig(submitFolder, port)));

    AccountFixture f(false);
    const QString settingsFile = f.root.filePath(u"server.conf"_s);
    {
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue(u"mail/command"_s, u"%1 -C %2 -odi -t"_s.arg(exim, mailRoot.filePath(u"submit.conf"_s)));
        settings.setValue(u"mail/from"_s, u"codes@studymoat.example"_s);
    }
    ChildProcess server;
    const QString base = startServer(server, QStringLiteral(STUDYMOAT_SERVER),
                                     {u"--config"_s, settingsFile, u"--listen"_s, u"127.0.0.1:0"_s, u"--database"_s,
                                      f.root.filePath(u"state/server.sqlite"_s)});
    QVERIFY2(!base.isEmpty(), qPrintable(server.lines.join(u'\n')));
    // The server tells how codes go out after the line that says it listens: it may come a read later.
    QTRY_VERIFY_WITH_TIMEOUT(server.lines.contains(u"E-mail codes: sent with %1"_s.arg(exim)), 5000);

    f.preferences->setValue(PreferenceKey::language, rawValue(language));
    f.preferences->setValue(PreferenceKey::backendBaseURL, base + u"/api"_s);
    f.start();
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    f.flows->setEmailText(u"Learner@Example.com"_s);
    f.flows->requestEmailCode();
    QTRY_COMPARE_WITH_TIMEOUT(f.flows->statusText(), f.t("code_sent"), 30'000);

    const QString maildir = daemonFolder + u"/maildir"_s;
    QTRY_COMPARE_WITH_TIMEOUT(delivered(maildir).size(), 1, 30'000);
    QFile file(delivered(maildir).first());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString message = QString::fromUtf8(file.readAll()).replace(u"\r\n"_s, u"\n"_s);

    QCOMPARE(headerValue(message, u"From"_s), u"codes@studymoat.example"_s);
    QCOMPARE(headerValue(message, u"To"_s), u"learner@example.com"_s);
    QCOMPARE(headerValue(message, u"Envelope-to"_s), u"learner@example.com"_s);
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
    // The code went by mail only, never to the console.
    QVERIFY(!server.lines.join(u'\n').contains(code.captured(1)));
}

QTEST_GUILESS_MAIN(TestServerMail)
#include "tst_server_mail.moc"
