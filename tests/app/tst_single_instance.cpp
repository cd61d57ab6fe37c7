// One instance per user: later launches, run as real processes, hand their URLs to the first.

#include "single_instance.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace studymoat;

class SingleInstanceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    int m_serial = 0;

    QString freshName() { return m_folder.filePath(QStringLiteral("instance-%1.socket").arg(++m_serial)); }

    static int launch(const QString &name, const QStringList &urls)
    {
        QProcess sender;
        // The event loop must run meanwhile: the listening instance answers from it.
        QEventLoop loop;
        QObject::connect(&sender, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        sender.start(QStringLiteral(SINGLE_INSTANCE_SENDER), QStringList{name} + urls);
        loop.exec();
        if (sender.state() != QProcess::NotRunning) {
            sender.kill();
            sender.waitForFinished();
            return -2;
        }
        return sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;
    }

private slots:
    void laterLaunchesHandOverTheirURLsInOrder()
    {
        const QString name = freshName();
        SingleInstance first(name);
        QVERIFY2(first.listen(), qPrintable(first.errorString()));
        QSignalSpy received(&first, &SingleInstance::received);

        const QStringList urls{QStringLiteral("studymoat://auth?token=a&state=1"), QStringLiteral("studymoat://auth?token=b"),
                               QStringLiteral("https://example.org/x?y=%C3%A9")};
        QCOMPARE(launch(name, urls), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), urls);

        // A plain launch asks for the window.
        QCOMPARE(launch(name, {}), 0);
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(received.at(1).at(0).toStringList(), QStringList());
    }

    void onlyThisUserCanConnect()
    {
        const QString name = freshName();
        SingleInstance first(name);
        QVERIFY(first.listen());
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFileInfo(first.serverPath()).permissions() & others, QFile::Permissions());
    }

    void noInstanceRunning()
    {
        QCOMPARE(launch(freshName(), {QStringLiteral("studymoat://auth?token=a")}), 3);
    }

    void aSocketLeftByACrashIsTakenOver()
    {
        const QString name = freshName();
        // What a killed instance leaves behind: a bound socket file that nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = QFile::encodeName(name);
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        QVERIFY(QFileInfo::exists(name));

        SingleInstance next(name);
        QVERIFY(!next.forwardToRunning({QStringLiteral("studymoat://auth")}, 300));
        QVERIFY2(next.listen(), qPrintable(next.errorString()));
        QSignalSpy received(&next, &SingleInstance::received);
        QCOMPARE(launch(name, {QStringLiteral("studymoat://auth?token=c")}), 0);
        QTRY_COMPARE(received.size(), 1);
    }

    void oversizedOrUnfinishedMessagesAreDropped()
    {
        const QString name = freshName();
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::received);

        QLocalSocket flood;
        flood.connectToServer(name);
        QVERIFY(flood.waitForConnected(1000));
        flood.write(QByteArray(SingleInstance::maximumMessageBytes + 10, 'a'));
        QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 5000);

        QLocalSocket unfinished;
        unfinished.connectToServer(name);
        QVERIFY(unfinished.waitForConnected(1000));
        unfinished.write("studymoat://auth?token=half\n");
        unfinished.waitForBytesWritten(1000);
        unfinished.disconnectFromServer();

        // Whoever comes next is still heard, and only they are.
        QCOMPARE(launch(name, {QStringLiteral("studymoat://auth?token=d")}), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("studymoat://auth?token=d")});
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
