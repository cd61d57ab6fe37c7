// The session token in the real Secret Service, and what happens when the store cannot be used.

#include "account_fixture.h"

#include <QProcess>
#include <QSignalSpy>

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Turns the asynchronous read into a plain call: waitFor() runs an event loop until the coroutine
// ends. The lambda is a temporary, but it lives until the end of that full statement, so its
// captures stay valid throughout. An empty result means the store gave no token.
std::optional<QString> readToken(SessionTokenStore &store)
{
    std::optional<QString> token;
    QCoro::waitFor([&]() -> QCoro::Task<> { token = co_await store.read(); }());
    return token;
}

// A fresh home for a child process, with the folders the app writes to.
QProcessEnvironment childEnvironment(const QString &home, const QString &busAddress)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // QtKeychain picks its backend from desktop variables like these, so the child must not
    // inherit them from whoever runs the test.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "QTKEYCHAIN_BACKEND"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(u"HOME"_s, home);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    environment.insert(u"XDG_RUNTIME_DIR"_s, home + u"/run"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
    QDir(home).mkpath(u"run"_s);
    // A runtime directory has to be accessible to its owner alone; Qt complains about looser
    // permissions.
    QFile::setPermissions(home + u"/run"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return environment;
}

// Starts a program and waits for a line of its output that starts with `ready`; gives the line.
QString startAndWaitFor(QProcess &process, const QString &program, const QStringList &arguments, const QByteArray &ready)
{
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        return {};
    QByteArray output;
    // Output can arrive in pieces, so it is gathered until a whole line is there; without the
    // newline check half an address could be returned. The match is against the very beginning of
    // the output, so anything printed before `ready` makes this time out and give an empty string.
    const bool seen = QTest::qWaitFor(
        [&] {
            output += process.readAllStandardOutput();
            return output.startsWith(ready) && output.contains('\n');
        },
        10'000);
    return seen ? QString::fromUtf8(output.left(output.indexOf('\n'))) : QString();
}

} // namespace

class TestTokenStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { REQUIRE_SECRET_SERVICE(); }
    // Qt Test runs this before each test function and each data row, so no row sees a token left
    // by the one before.
    void init() { QVERIFY(clearKeyringToken()); }

    void storeReadRemove();
    void signInDuringReadWins_data();
    void signInDuringReadWins();
    void storeUnavailable_data();
    void storeUnavailable();
};

void TestTokenStore::storeReadRemove()
{
    AccountFixture f;
    f.start();
    QSignalSpy failures(f.tokens.get(), &SessionTokenStore::secureStorageFailed);
    QCOMPARE(readToken(*f.tokens), std::nullopt);

    // The read comes before settleStore(), so the new token has to be visible at once; the keyring
    // itself is looked at only after settling.
    f.tokens->store(u"first-token"_s);
    QCOMPARE(readToken(*f.tokens), std::optional<QString>(u"first-token"_s));
    QVERIFY(f.settleStore());
    QCOMPARE(keyringToken(), std::optional<QString>(u"first-token"_s));

    // The next launch finds it in the store; a new token replaces the old one there.
    SessionTokenStore nextLaunch(*f.preferences);
    // A separate object that was never given the token, so the answer cannot come from the memory
    // of f.tokens.
    QCOMPARE(readToken(nextLaunch), std::optional<QString>(u"first-token"_s));
    f.tokens->store(u"second-token"_s);
    QVERIFY(f.settleStore());
    QCOMPARE(keyringToken(), std::optional<QString>(u"second-token"_s));

    // Plants a token in the preferences as well, because remove() has to clear that place along
    // with the keyring.
    f.preferences->setValue(PreferenceKey::serverSessionToken, u"left-over"_s);
    f.tokens->remove();
    QCOMPARE(readToken(*f.tokens), std::nullopt);
    QVERIFY(!f.preferences->contains(PreferenceKey::serverSessionToken));
    QVERIFY(f.settleStore());
    // An empty result alone could also mean that the keyring did not reply; the flag tells the two
    // apart.
    bool answered = false;
    QCOMPARE(keyringToken(&answered), std::nullopt);
    QVERIFY(answered);
    SessionTokenStore afterSignOut(*f.preferences);
    QCOMPARE(readToken(afterSignOut), std::nullopt);
    QVERIFY(failures.isEmpty());

    // Pending preferences are written out first, so the search below covers what would really end
    // up on disk.
    f.preferences->sync();
    for (const QString &token : {u"first-token"_s, u"second-token"_s}) {
        QVERIFY(AccountFixture::noFileContains(f.root.path(), token));
        QVERIFY(AccountFixture::noFileContains(QDir::homePath(), token));
    }
}

void TestTokenStore::signInDuringReadWins_data()
{
    QTest::addColumn<bool>("signIn"); // else sign out

    QTest::newRow("sign-in while reading") << true;
    QTest::newRow("sign-out while reading") << false;
}

void TestTokenStore::signInDuringReadWins()
{
    QFETCH(bool, signIn);

    QVERIFY(setKeyringToken(u"from-last-run"_s));
    AccountFixture f;
    f.start();
    // The outer optional says whether the coroutine finished, the inner one whether it found a
    // token.
    std::optional<std::optional<QString>> read;
    // The lambda outlives its suspended coroutine, which refers to it.
    const auto readOnce = [&]() -> QCoro::Task<> { read = co_await f.tokens->read(); };
    // A QCoro task starts running when it is called, so the read is already under way when store()
    // or remove() comes next.
    QCoro::Task<> reading = readOnce();
    if (signIn)
        f.tokens->store(u"fresh"_s);
    else
        f.tokens->remove();
    QCoro::waitFor(reading);

    const std::optional<QString> expected = signIn ? std::optional<QString>(u"fresh"_s) : std::nullopt;
    QCOMPARE(*read, expected);
    // A late answer from the keyring must not bring "from-last-run" back: the first read, a second
    // read and the settled keyring all have to agree on "fresh", or on nothing after a sign-out.
    QCOMPARE(readToken(*f.tokens), expected);
    QVERIFY(f.settleStore());
    QCOMPARE(keyringToken(), expected);
}

void TestTokenStore::storeUnavailable_data()
{
    QTest::addColumn<bool>("silentKeyring"); // else no session bus at all

    QTest::newRow("no session bus") << false;
    QTest::newRow("a keyring that never answers") << true;
}

// Runs the sign-in in a child process, which can be given its own home and bus while this process
// keeps its environment.
void TestTokenStore::storeUnavailable()
{
    QFETCH(bool, silentKeyring);

    const QString token = u"probe-token-5e0b"_s;
    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    server.reply("/api/auth/email/verify", 200, R"({"session":")" + token.toUtf8() + R"("})");
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString home = scratch.filePath(u"home"_s);
    QVERIFY(QDir().mkpath(home));

    // A bus of its own where a silent service owns the Secret Service name, or no bus at all.
    QProcess bus;
    QProcess silent;
    // Nothing listens at this path, so connecting fails. The silent keyring row replaces it with
    // the address its daemon prints.
    QString busAddress = u"unix:path="_s + scratch.filePath(u"no-bus-here"_s);
    if (silentKeyring) {
        // No service folders: nothing may be started on demand in place of the silent service.
        QFile config(scratch.filePath(u"bus.conf"_s));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig><type>session</type><listen>unix:path="
                     + QFile::encodeName(scratch.filePath(u"bus"_s))
                     + "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                       "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        config.close();
        // The daemon stays in the foreground so that bus.kill() reaches it, and prints its address
        // to standard output, where the helper waits for it.
        busAddress = startAndWaitFor(bus, u"dbus-daemon"_s,
                                     {u"--config-file="_s + config.fileName(), u"--nofork"_s, u"--nopidfile"_s,
                                      u"--print-address=1"_s},
                                     "unix:");
        QVERIFY2(!busAddress.isEmpty(), "dbus-daemon did not start");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, busAddress);
        silent.setProcessEnvironment(environment);
        QCOMPARE(startAndWaitFor(silent, QStringLiteral(SILENT_SECRET_SERVICE), {}, "READY"), u"READY"_s);
    }

    QProcess probe;
    probe.setProcessEnvironment(childEnvironment(home, busAddress));
    probe.start(QStringLiteral(TOKEN_STORE_PROBE), {QString::number(server.port()), u"400"_s});
    QVERIFY(probe.waitForStarted(10'000));
    QByteArray output;
    // Well before the bus's own 25-second limit on a call: each store job gives up on its own.
    QVERIFY(QTest::qWaitFor(
        [&] {
            output += probe.readAllStandardOutput();
            return output.contains("DONE\n");
        },
        20'000));
    // In the row without a bus neither helper was started, and killing or waiting for them does
    // nothing.
    silent.kill();
    QVERIFY(QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, 40'000));
    // Collects what was printed after DONE was seen, so the searches for the token cover the
    // complete output.
    output += probe.readAllStandardOutput();
    const QByteArray errors = probe.readAllStandardError();
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0, errors.constData());
    // The bus goes only after the probe has exited, so its loss cannot affect the probe's result.
    bus.kill();
    bus.waitForFinished();
    silent.waitForFinished();

    // The sign-in completed and the token served this run's requests from memory.
    const QStringList lines = QString::fromUtf8(output).split(u'\n');
    QVERIFY(lines.contains(u"FINISHED 1"_s));
    QVERIFY(lines.contains(u"STATUS Signed in. Progress can sync."_s));
    QVERIFY(lines.contains(u"MODE account"_s));
    // Checked before indexing, since a failed comparison leaves the test function. The first
    // request carries no token; the two after it send "Bearer probe-token-5e0b".
    QCOMPARE(server.requests.size(), 3);
    QVERIFY(!server.requests[0].header("Authorization"));
    QCOMPARE(server.requests[1].path(), QByteArray("/api/auth/email/start"));
    QCOMPARE(server.requests[1].header("Authorization").value_or(QByteArray()), "Bearer " + token.toUtf8());
    QCOMPARE(server.requests[2].header("Authorization").value_or(QByteArray()), "Bearer " + token.toUtf8());

    // Said once, without the token; and the token is in no file of that home, nor in any output.
    QCOMPARE(lines.count(u"EVENT "_s + AccountFlows::insecureStorageEvent), 1);
    QVERIFY(!output.contains(token.toUtf8()));
    QVERIFY(!errors.contains(token.toUtf8()));
    // Both files must exist, or the search below could pass merely because nothing had been
    // written.
    QVERIFY(QFile::exists(home + u"/.config/Studymoat/Studymoat.conf"_s));
    QVERIFY(QFile::exists(home + u"/.local/share/Studymoat/config.json"_s));
    QVERIFY(AccountFixture::noFileContains(home, token));
}

QTEST_GUILESS_MAIN(TestTokenStore)
#include "tst_token_store.moc"
