// What the desktop reports about its front window, turned into the application the guard sees: the
// entry the app id names, the process behind it, and which backends a session gets. The desktop's
// report is scripted (it belongs to the compositor); the processes and desktop entries are real.
#include "front_window_chooser.h"
#include "linux_running_applications.h"
#include "sway_ipc.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace studymoat;

namespace {

// Stands in for the compositor: answers what the test last set.
class ScriptedFrontWindow final : public FrontWindowSource
{
public:
    Status status = Status::noFrontWindow;
    FrontWindow window;
    QString said;

    Status frontWindow(FrontWindow *into) override
    {
        if (status == Status::found)
            *into = window;
        return status;
    }
    QString notice(AppLanguage) const override { return said; }
};

FrontWindow reported(const QString &appId, std::optional<qint32> pid = std::nullopt)
{
    FrontWindow window;
    window.appId = appId;
    window.pid = pid;
    return window;
}

} // namespace

class FrontWindowTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    ScriptedFrontWindow *m_desktop = nullptr;
    std::unique_ptr<LinuxRunningApplications> m_apps;
    std::vector<std::unique_ptr<QProcess>> m_children;

    // A copy of the test child under this name; returns its pid once it runs.
    qint32 run(const QString &name, const QStringList &arguments = {})
    {
        const QString program = m_root.filePath(name);
        if (!QFileInfo::exists(program) && !QFile::copy(QStringLiteral(LINUX_TEST_CHILD), program))
            return 0;
        auto &child = m_children.emplace_back(std::make_unique<QProcess>());
        child->start(program, arguments);
        if (!child->waitForStarted(5000) || !QTest::qWaitFor([&] { return child->canReadLine(); }, 10000))
            return 0;
        return qint32(child->processId());
    }

    std::optional<RunningApplication> front(const FrontWindow &window)
    {
        m_desktop->status = FrontWindowSource::Status::found;
        m_desktop->window = window;
        m_apps->runningApplications(); // the tick lists the processes every second
        return m_apps->frontmostApplication();
    }

private slots:
    void init()
    {
        QVERIFY(m_root.isValid());
        auto desktop = std::make_unique<ScriptedFrontWindow>();
        m_desktop = desktop.get();
        m_apps = std::make_unique<LinuxRunningApplications>(std::move(desktop), linuxdesktop::DesktopEntryIndex());
    }

    void cleanup()
    {
        for (const auto &child : m_children) {
            child->kill();
            child->waitForFinished(5000);
        }
        m_children.clear();
        m_apps.reset();
    }

    void appIdNamesTheEntry_data()
    {
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::newRow("entry id") << "org.studymoat.FixtureApp" << "" << "Fixture App" << "org.studymoat.FixtureApp";
        QTest::newRow("entry file name") << "org.studymoat.FixtureApp.desktop" << "" << "Fixture App" << "org.studymoat.FixtureApp";
        QTest::newRow("window class only") << "" << "FixtureApp" << "Fixture App" << "org.studymoat.FixtureApp";
        QTest::newRow("last part of an id") << "FixtureApp" << "" << "Fixture App" << "org.studymoat.FixtureApp";
        // Nothing installed names it, and no process runs under that name: what the desktop calls it
        // stands for name and id.
        QTest::newRow("no entry") << "org.example.Unlisted" << "" << "org.example.Unlisted" << "org.example.Unlisted";
    }

    void appIdNamesTheEntry()
    {
        QFETCH(QString, appId);
        QFETCH(QString, windowClass);
        FrontWindow window = reported(appId);
        window.windowClass = windowClass;
        const std::optional<RunningApplication> application = front(window);
        QVERIFY(application);
        QTEST(application->localizedName.value_or(QString()), "name");
        QTEST(application->bundleIdentifier.value_or(QString()), "id");
        QCOMPARE(application->processIdentifier, 0);
    }

    void pidComesFromTheOnlyProcessOfTheApp()
    {
        const qint32 first = run(QStringLiteral("studymoat-fixture-app"));
        QVERIFY(first > 0);
        std::optional<RunningApplication> application = front(reported(QStringLiteral("org.studymoat.FixtureApp")));
        QVERIFY(application);
        QCOMPARE(application->processIdentifier, first);

        // A helper it starts is still the same application.
        const QString helper = m_root.filePath(QStringLiteral("studymoat-fixture-app"));
        const qint32 parent = run(QStringLiteral("studymoat-fixture-app"), {QStringLiteral("--spawn"), helper, QStringLiteral("--")});
        QVERIFY(parent > 0);
        // Two separate runs of it: the window could be either one's, so no pid is given.
        application = front(reported(QStringLiteral("org.studymoat.FixtureApp")));
        QVERIFY(application);
        QCOMPARE(application->processIdentifier, 0);
        QCOMPARE(application->localizedName.value_or(QString()), QStringLiteral("Fixture App"));

        m_children.front()->kill();
        m_children.front()->waitForFinished(5000);
        application = front(reported(QStringLiteral("org.studymoat.FixtureApp")));
        QVERIFY(application);
        QCOMPARE(application->processIdentifier, parent);
    }

    void windowEntryNamesAProcessWithoutOne()
    {
        const qint32 pid = run(QStringLiteral("studymoat-unlisted"));
        QVERIFY(pid > 0);
        const std::optional<RunningApplication> application = front(reported(QStringLiteral("org.studymoat.FixtureApp"), pid));
        QVERIFY(application);
        QCOMPARE(application->processIdentifier, pid);
        QCOMPARE(application->localizedName.value_or(QString()), QStringLiteral("Fixture App"));
        QCOMPARE(application->bundleIdentifier.value_or(QString()), QStringLiteral("org.studymoat.FixtureApp"));
        // A process that has an entry of its own keeps it over a name no entry claims.
        const qint32 named = run(QStringLiteral("studymoat-fixture-app"));
        QVERIFY(named > 0);
        QCOMPARE(front(reported(QStringLiteral("studymoat"), named))->localizedName.value_or(QString()), QStringLiteral("Fixture App"));
    }

    void aBriefNoneKeepsTheLastWindow()
    {
        const std::optional<RunningApplication> shown = front(reported(QStringLiteral("org.studymoat.FixtureApp")));
        QVERIFY(shown);
        m_desktop->status = FrontWindowSource::Status::noFrontWindow;
        QCOMPARE(m_apps->frontmostApplication(), shown);
        QVERIFY(!m_apps->frontmostApplication());
        QVERIFY(front(reported(QStringLiteral("org.studymoat.FixtureApp"))));
        m_desktop->status = FrontWindowSource::Status::unavailable;
        QVERIFY(!m_apps->frontmostApplication());
    }

    void chainAsksTheNextSourceOnlyWhenOneCannotTell()
    {
        auto first = std::make_unique<ScriptedFrontWindow>();
        auto second = std::make_unique<ScriptedFrontWindow>();
        ScriptedFrontWindow *desktop = first.get();
        ScriptedFrontWindow *x11 = second.get();
        std::vector<std::unique_ptr<FrontWindowSource>> sources;
        sources.push_back(std::move(first));
        sources.push_back(std::move(second));
        FrontWindowChain chain(std::move(sources));
        x11->status = FrontWindowSource::Status::found;
        x11->window = reported(QStringLiteral("from-x11"));
        FrontWindow window;
        desktop->status = FrontWindowSource::Status::noFrontWindow;
        QCOMPARE(chain.frontWindow(&window), FrontWindowSource::Status::noFrontWindow);
        desktop->status = FrontWindowSource::Status::unavailable;
        QCOMPARE(chain.frontWindow(&window), FrontWindowSource::Status::found);
        QCOMPARE(window.appId, QStringLiteral("from-x11"));

        // A source that cannot tell may say why, whichever answers.
        QCOMPARE(chain.notice(AppLanguage::english), QString());
        x11->said = QStringLiteral("behind");
        QCOMPARE(chain.notice(AppLanguage::english), QStringLiteral("behind"));
        desktop->said = QStringLiteral("in front");
        QCOMPARE(chain.notice(AppLanguage::english), QStringLiteral("in front"));
        LinuxRunningApplications apps(std::make_unique<FrontWindowChain>(std::move(chain)), linuxdesktop::DesktopEntryIndex());
        QCOMPARE(apps.frontmostNotice(AppLanguage::english), QStringLiteral("in front"));
    }

    void swayTreeTellsTheFocusedWindow_data()
    {
        QTest::addColumn<QByteArray>("tree");
        QTest::addColumn<bool>("found");
        QTest::addColumn<qint32>("pid"); // 0: none given
        QTest::addColumn<QString>("appId");
        QTest::addColumn<QString>("windowClass");
        const QByteArray workspace = R"({"type":"root","nodes":[{"type":"output","nodes":[{"type":"workspace","focused":%1,"nodes":[%2],"floating_nodes":[%3]}]}]})";
        const auto tree = [&](const char *focused, const QByteArray &nodes, const QByteArray &floating = QByteArray()) {
            return QByteArray(workspace).replace("%1", focused).replace("%2", nodes).replace("%3", floating);
        };
        const QByteArray foot = R"({"type":"con","focused":true,"pid":4242,"app_id":"foot"})";
        const QByteArray other = R"({"type":"con","focused":false,"pid":7,"app_id":"other"})";
        QTest::newRow("tiled Wayland window") << tree("false", other + ',' + foot) << true << 4242 << "foot" << "";
        QTest::newRow("floating X window")
            << tree("false", other, R"({"type":"floating_con","focused":true,"pid":99,"app_id":null,"window_properties":{"class":"XTerm"}})")
            << true << 99 << "" << "XTerm";
        QTest::newRow("an empty workspace has the focus") << tree("true", other) << false << 0 << "" << "";
        QTest::newRow("pid that is no pid") << tree("false", R"({"focused":true,"pid":-3,"app_id":"foot"})") << true << 0 << "foot" << "";
        QTest::newRow("fractional pid") << tree("false", R"({"focused":true,"pid":12.5,"app_id":"foot"})") << true << 0 << "foot" << "";
        QByteArray deep = foot;
        for (int i = 0; i < 200; ++i)
            deep = R"({"type":"con","nodes":[)" + deep + "]}";
        QTest::newRow("nested past any real tree") << deep << false << 0 << "" << "";
    }

    void swayTreeTellsTheFocusedWindow()
    {
        QFETCH(QByteArray, tree);
        QFETCH(bool, found);
        QFETCH(qint32, pid);
        const QJsonDocument document = QJsonDocument::fromJson(tree);
        QVERIFY(document.isObject());
        const std::optional<SwayIpc::Window> window = SwayIpc::focusedWindowOf(document.object());
        QCOMPARE(window.has_value(), found);
        if (!window)
            return;
        QCOMPARE(window->pid.value_or(0), pid);
        QTEST(window->appId, "appId");
        QTEST(window->windowClass, "windowClass");
    }

    void backendsFollowWhatTheSessionOffers_data()
    {
        QTest::addColumn<bool>("wayland");
        QTest::addColumn<bool>("wlrToplevels");
        QTest::addColumn<bool>("gnome");
        QTest::addColumn<bool>("kwin");
        QTest::addColumn<bool>("x11");
        QTest::addColumn<QList<FrontWindowBackend>>("backends");
        using B = FrontWindowBackend;
        QTest::newRow("X11 session") << false << false << false << false << true << QList<B>{B::x11};
        QTest::newRow("KDE on X11: the X server tells") << false << false << false << true << true << QList<B>{B::x11};
        QTest::newRow("sway with Xwayland") << true << true << false << false << true << QList<B>{B::wlrToplevels, B::x11};
        QTest::newRow("wlroots without Xwayland") << true << true << false << false << false << QList<B>{B::wlrToplevels};
        QTest::newRow("KDE Plasma on Wayland") << true << false << false << true << true << QList<B>{B::kwinScript, B::x11};
        QTest::newRow("GNOME on Wayland") << true << false << true << false << true << QList<B>{B::gnomeShell, B::x11};
        QTest::newRow("GNOME on X11: its extension names windows too") << false << false << true << false << true
                                                                        << QList<B>{B::gnomeShell, B::x11};
        QTest::newRow("Wayland that tells nothing") << true << false << false << false << false << QList<B>{};
    }

    void backendsFollowWhatTheSessionOffers()
    {
        SessionOffers offers;
        QFETCH(bool, wayland);
        QFETCH(bool, wlrToplevels);
        QFETCH(bool, gnome);
        QFETCH(bool, kwin);
        QFETCH(bool, x11);
        offers.wayland = wayland;
        offers.wlrToplevels = wlrToplevels;
        offers.gnome = gnome;
        offers.kwin = kwin;
        offers.x11 = x11;
        QTEST(frontWindowBackends(offers), "backends");
    }
};

QTEST_GUILESS_MAIN(FrontWindowTest)
#include "tst_front_window.moc"
