// One instance per user: later launches, run as real processes, hand their URLs to the first; the
// socket's folder is this user's alone, and a peer of another user is neither told nor heard.

#include "single_instance.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace studymoat;

// Checks that launches of the same user hand their URLs to one running instance. A SingleInstance
// listens on a socket path in a temporary folder, the helper program behind SINGLE_INSTANCE_SENDER
// is run against the same path, and the helper's exit code is compared with what the received
// signal carried. Exit code 0 stands for a hand-over, 3 for nobody to hand over to. The tests
// share only the temporary folder and a serial number, so their order does not matter. Cases that
// involve another user need root and are skipped without it.
class SingleInstanceTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    int m_serial = 0;

    // Counts before it formats, so the names run instance-1.socket, instance-2.socket and so on. A
    // new path for each call keeps a socket left by one test or data row from being found by the
    // next.
    QString freshName() { return m_folder.filePath(QStringLiteral("instance-%1.socket").arg(++m_serial)); }

    // Returns the sender's exit code, -1 if it crashed and -2 if it had to be killed. The negative
    // values cannot be mistaken for an exit code, which is 0 to 255 on Unix.
    static int launch(const QString &name, const QStringList &urls, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess sender;
        sender.setProcessEnvironment(environment);
        // The event loop must run meanwhile: the listening instance answers from it.
        QEventLoop loop;
        QObject::connect(&sender, &QProcess::finished, &loop, &QEventLoop::quit);
        // The loop ends at whichever comes first, the sender's end or ten seconds. The timer is
        // bound to the loop, so one still pending when this function returns does nothing.
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        sender.start(QStringLiteral(SINGLE_INSTANCE_SENDER), QStringList{name} + urls);
        loop.exec();
        // Still running here means that the time ran out. The process is killed and waited for, so
        // that it does not outlive its QProcess.
        if (sender.state() != QProcess::NotRunning) {
            sender.kill();
            sender.waitForFinished();
            return -2;
        }
        return sender.exitStatus() == QProcess::NormalExit ? sender.exitCode() : -1;
    }

    // Another user (uid 65534) runs a Python snippet with the given arguments; only root can.
    static bool startAsOtherUser(QProcess &process, const QString &script, const QStringList &arguments)
    {
        // setpriv gives up user, group and extra groups, then becomes Python itself, so the
        // process watched here is the script. Its arguments begin at sys.argv[1].
        process.start(QStringLiteral("setpriv"), QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-c", script}
                                                     + arguments);
        // True says only that setpriv was started. Whether the script did its work shows in its
        // output or exit code.
        return process.waitForStarted(5000);
    }

    // Adds the bits for others to those already set, so a folder with 0700 becomes 0707. On a
    // folder the execute bit is what lets others reach the entries inside.
    static void openToEveryone(const QString &path)
    {
        QVERIFY(QFile::setPermissions(path, QFileInfo(path).permissions() | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    }

private slots:
    void laterLaunchesHandOverTheirURLsInOrder()
    {
        const QString name = freshName();
        SingleInstance first(name);
        QVERIFY2(first.listen(), qPrintable(first.errorString()));
        QSignalSpy received(&first, &SingleInstance::received);

        // The three URLs must arrive as one list in one signal, in this order, with the ampersand
        // and the percent signs untouched.
        const QStringList urls{QStringLiteral("studymoat://auth?token=a&state=1"), QStringLiteral("studymoat://auth?token=b"),
                               QStringLiteral("https://example.org/x?y=%C3%A9")};
        QCOMPARE(launch(name, urls), 0);
        // The sender may have exited before the signal is emitted, so the count is retried with
        // the event loop running.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), urls);

        // A plain launch asks for the window.
        QCOMPARE(launch(name, {}), 0);
        QTRY_COMPARE(received.size(), 2);
        // An empty list is still announced: the count goes from 1 to 2 although no URL came.
        QCOMPARE(received.at(1).at(0).toStringList(), QStringList());
    }

    // The launcher's activation token and startup id go along with the URLs, for the running instance
    // to come forward with; what is no token is left behind.
    void theLaunchersActivationGoesAlong_data()
    {
        QTest::addColumn<QByteArray>("token");
        QTest::addColumn<QByteArray>("startupId");
        QTest::addColumn<QByteArray>("tokenReceived");
        QTest::addColumn<QByteArray>("startupIdReceived");
        QTest::newRow("Wayland launcher") << QByteArray("kwin-7") << QByteArray() << QByteArray("kwin-7") << QByteArray();
        QTest::newRow("both") << QByteArray("a1b2-c3") << QByteArray("gnome-shell/Studymoat/2-0-host_TIME1234") << QByteArray("a1b2-c3")
                              << QByteArray("gnome-shell/Studymoat/2-0-host_TIME1234");
        // The tab makes the whole token invalid. The startup id must stay empty too, so the text
        // after the tab is not taken for one.
        QTest::newRow("no line of its own") << QByteArray("t\tDESKTOP_STARTUP_ID=forged") << QByteArray() << QByteArray() << QByteArray();
        // Token and startup id are judged separately: the bad token is dropped and the good id
        // still arrives.
        QTest::newRow("spaces") << QByteArray("one two") << QByteArray("x") << QByteArray() << QByteArray("x");
        QTest::newRow("too long") << QByteArray(1025, 'k') << QByteArray() << QByteArray() << QByteArray();
    }

    void theLaunchersActivationGoesAlong()
    {
        QFETCH(QByteArray, token);
        QFETCH(QByteArray, startupId);
        QFETCH(QByteArray, tokenReceived);
        QFETCH(QByteArray, startupIdReceived);
        const QString name = freshName();
        SingleInstance first(name);
        QVERIFY(first.listen());
        QSignalSpy received(&first, &SingleInstance::received);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The test run may itself have been started with a startup id. Without this, a row with an
        // empty startupId would pass that one on. The token needs no such step, as it is
        // overwritten in every row.
        environment.remove(QStringLiteral("DESKTOP_STARTUP_ID"));
        environment.insert(QStringLiteral("XDG_ACTIVATION_TOKEN"), QString::fromLatin1(token));
        if (!startupId.isEmpty())
            environment.insert(QStringLiteral("DESKTOP_STARTUP_ID"), QString::fromLatin1(startupId));
        const QStringList urls{QStringLiteral("studymoat://auth?token=e")};
        QCOMPARE(launch(name, urls, environment), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), urls);
        // The signal's second argument carries the activation, the first the URLs.
        const auto activation = received.at(0).at(1).value<LaunchActivation>();
        QCOMPARE(activation.activationToken, tokenReceived);
        QCOMPARE(activation.startupId, startupIdReceived);
    }

    // Launches at the same moment, as at log-in: one becomes the instance, the others hand it their URLs.
    void launchesAtOnceMakeOneInstance()
    {
        const QString name = freshName();
        constexpr int launches = 6;
        std::vector<std::unique_ptr<QProcess>> processes;
        for (int i = 0; i < launches; ++i) {
            processes.push_back(std::make_unique<QProcess>());
            // Each process is told how many hand-overs to expect if it becomes the instance: with
            // 6 launches, 5. The launch number in the URL tells later whose URL arrived.
            processes.back()->start(QStringLiteral(SINGLE_INSTANCE_SENDER), {QStringLiteral("--serve"), QString::number(launches - 1), name,
                                                                            QStringLiteral("studymoat://auth?launch=%1").arg(i)});
        }
        QStringList instances;
        QStringList handedOver;
        // The processes run side by side, so waiting for them in the order of their start costs no
        // extra time and cannot miss one that ended early.
        for (int i = 0; i < launches; ++i) {
            QProcess &process = *processes.at(size_t(i));
            QVERIFY(process.waitForFinished(60000));
            QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            QCOMPARE(process.exitCode(), 0);
            const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
            // The process that became the instance prints "instance" first and then the URLs
            // handed to it, one a line. value(0) gives an empty string for a process that printed
            // nothing.
            if (lines.value(0) == u"instance") {
                instances.append(QStringLiteral("studymoat://auth?launch=%1").arg(i));
                handedOver += lines.mid(1);
            }
        }
        QCOMPARE(instances.size(), 1);
        // The instance hands its own URL to nobody, so it is added here: 5 received and 1 of its
        // own make the 6 expected.
        handedOver.append(instances.first());
        // Arrival order is open, so both lists are compared sorted. Text order equals number order
        // only for single digits: with more than 10 launches, "launch=10" would sort before
        // "launch=2" and the expected list would need sorting as well.
        handedOver.sort();
        QStringList all;
        for (int i = 0; i < launches; ++i)
            all.append(QStringLiteral("studymoat://auth?launch=%1").arg(i));
        QCOMPARE(handedOver, all);
    }

    void theFolderIsThisUsersAlone_data()
    {
        QTest::addColumn<QString>("folder"); // as it is before the start
        // Whether listen() accepts the folder. A missing one is made and an open one is closed to
        // others, but what is not a real folder of this user is refused.
        QTest::addColumn<bool>("used");
        QTest::newRow("missing") << "missing" << true;
        QTest::newRow("open to others") << "open" << true;
        QTest::newRow("a link to another folder") << "link" << false;
        QTest::newRow("a file") << "file" << false;
        QTest::newRow("another user's") << "other user" << false;
    }

    void theFolderIsThisUsersAlone()
    {
        QFETCH(QString, folder);
        QFETCH(bool, used);
        QTemporaryDir root;
        const QString path = root.filePath(QStringLiteral("studymoat"));
        QTemporaryDir elsewhere;
        // The row "missing" matches no branch, so nothing exists at the path.
        if (folder == u"open") {
            QVERIFY(QDir().mkdir(path));
            openToEveryone(path);
        } else if (folder == u"link") {
            // The target belongs to this user as well, so the link itself is the only reason to
            // refuse.
            QVERIFY(QFile::link(elsewhere.path(), path));
        } else if (folder == u"file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (folder == u"other user") {
            if (::geteuid() != 0)
                QSKIP("needs root to make a folder of another user");
            QVERIFY(QDir().mkdir(path));
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            // With the access bits wide open, the owner is what remains to refuse the folder for.
            openToEveryone(path);
        }
        const QString name = QDir(path).filePath(QStringLiteral("instance.socket"));
        SingleInstance instance(name);
        // Nobody listens yet in any row, so there is nobody to forward to, whatever stands at the
        // path.
        QCOMPARE(instance.forwardToRunning({QStringLiteral("studymoat://auth?token=a")}), false);
        QCOMPARE(instance.listen(), used);
        if (!used) {
            // A refusal must give a reason and leave nothing behind, neither a socket at the path
            // nor anything in the folder the link points to.
            QVERIFY(!instance.errorString().isEmpty());
            QVERIFY(!QFileInfo::exists(name));
            QVERIFY(QDir(elsewhere.path()).isEmpty());
            return;
        }
        struct stat info {};
        // lstat looks at the path itself and would not follow a link.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        // The mask keeps the permission bits and drops the file type. The row "open to others"
        // began with all bits for others set and must end at 0700 too.
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QCOMPARE(info.st_uid, ::geteuid());
        QSignalSpy received(&instance, &SingleInstance::received);
        QCOMPARE(launch(name, {QStringLiteral("studymoat://auth?token=b")}), 0);
        QTRY_COMPARE(received.size(), 1);
    }

    // A server of another user where the instance should be (a careless setup let it in) is never
    // handed a link.
    void aServerOfAnotherUserIsToldNothing()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        QTemporaryDir root;
        const QString name = root.filePath(QStringLiteral("instance.socket"));
        // This user's instance holds the lock, but its socket has been replaced by another user's.
        SingleInstance holder(name);
        QVERIFY(holder.listen());
        QVERIFY(QFile::remove(name));
        // The stranger needs write and execute rights on the folder to bind a socket in it.
        openToEveryone(root.path());
        QProcess stranger;
        QVERIFY(startAsOtherUser(stranger,
                                 "import socket,sys\n"
                                 "s=socket.socket(socket.AF_UNIX)\n"
                                 "s.bind(sys.argv[1])\n"
                                 "s.listen(4)\n"
                                 "print('listening', flush=True)\n"
                                 "c,_=s.accept()\n"
                                 "c.settimeout(5)\n"
                                 "try:\n"
                                 "    print('got', c.recv(4096), flush=True)\n"
                                 "except OSError:\n"
                                 "    print('nothing', flush=True)\n",
                                 {name}));
        // The script prints once it listens. Launching earlier could find no socket and give the
        // same exit code 3 without meeting the stranger.
        QVERIFY(stranger.waitForReadyRead(10000));
        QCOMPARE(launch(name, {QStringLiteral("studymoat://auth?token=secret")}), 3);
        // It may have ended while the launch ran.
        QVERIFY(stranger.state() == QProcess::NotRunning || stranger.waitForFinished(20000));
        // Either "nothing" or an empty "got" is fine. The script's accept() has no time limit, so
        // its having ended shows that the launch did connect and then kept its URL back.
        const QByteArray heard = stranger.readAllStandardOutput();
        QVERIFY2(!heard.contains("secret"), heard.constData());
    }

    // A client of another user that reaches the socket is not heard.
    void aClientOfAnotherUserIsNotHeard()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to act as another user");
        QTemporaryDir root;
        const QString name = root.filePath(QStringLiteral("instance.socket"));
        SingleInstance instance(name);
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::received);
        // The folder must be open for the socket to be reached, and the socket itself writable for
        // a connection to be made.
        for (const QString &path : {root.path(), name})
            openToEveryone(path);
        QProcess stranger;
        QVERIFY(startAsOtherUser(stranger,
                                 // The instance may hang up on the stranger before it has
                                 // written everything: that is the instance doing its job.
                                 "import socket,sys,time\n"
                                 "s=socket.socket(socket.AF_UNIX)\n"
                                 "s.connect(sys.argv[1])\n"
                                 "try:\n"
                                 "    s.sendall(b'studymoat://auth?token=forged\\n\\n')\n"
                                 "except (BrokenPipeError, ConnectionResetError):\n"
                                 "    pass\n"
                                 "time.sleep(1)\n",
                                 {name}));
        // The instance lives in this thread and deals with the stranger from the event loop, so a
        // blocking wait for the process would keep it from answering.
        QEventLoop loop;
        QObject::connect(&stranger, &QProcess::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        // A connection that failed would end the script with an error. Zero shows that the
        // stranger really reached the socket, without which the test would prove nothing.
        QCOMPARE(stranger.exitCode(), 0);
        // This user's launch after it is heard, and only it.
        QCOMPARE(launch(name, {QStringLiteral("studymoat://auth?token=own")}), 0);
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("studymoat://auth?token=own")});
    }

    void onlyThisUserCanConnect()
    {
        const QString name = freshName();
        SingleInstance first(name);
        QVERIFY(first.listen());
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther;
        // No bit for group or others may be set on the socket file; the owner's bits are left out
        // of the comparison.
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
        // Strictly less leaves room for the closing zero byte, which is there because the
        // structure starts out zeroed.
        QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
        // Closing the descriptor does not remove the file, and a plain bind to the same path would
        // fail while it exists.
        QVERIFY(QFileInfo::exists(name));

        SingleInstance next(name);
        // The file exists but the connection is refused, which must count as no instance running.
        // Only then does the launch go on to listen itself.
        QVERIFY(!next.forwardToRunning({QStringLiteral("studymoat://auth")}, {}, 300));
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
        // Ten bytes over the limit and no line end. The instance must hang up by itself, which
        // this side sees as the unconnected state.
        flood.write(QByteArray(SingleInstance::maximumMessageBytes + 10, 'a'));
        QTRY_COMPARE_WITH_TIMEOUT(flood.state(), QLocalSocket::UnconnectedState, 5000);

        QLocalSocket unfinished;
        unfinished.connectToServer(name);
        QVERIFY(unfinished.waitForConnected(1000));
        // One line without the empty line that ends a message, followed by hanging up.
        unfinished.write("studymoat://auth?token=half\n");
        unfinished.waitForBytesWritten(1000);
        unfinished.disconnectFromServer();

        // Whoever comes next is still heard, and only they are.
        QCOMPARE(launch(name, {QStringLiteral("studymoat://auth?token=d")}), 0);
        // Exactly one signal shows that neither the flood nor the half message was announced.
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{QStringLiteral("studymoat://auth?token=d")});
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
