// The program itself chooses how its window is drawn before making it: started on an X server of
// this test's own with Mesa's llvmpipe, without any OpenGL, and with the user's choice in the
// option or the environment. The choice is read from the program's own report of it.

#include "own_x_server.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class DrawingChoiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_display = m_server.start(QStringLiteral("1400x1000x24"));
        QVERIFY2(!m_display.isEmpty(), "Xvfb does not start");
    }

    void theProgramChoosesBeforeItsWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("report");
        const QStringList llvmpipe{QStringLiteral("LIBGL_ALWAYS_SOFTWARE=1")};
        QTest::newRow("llvmpipe") << QStringList() << llvmpipe
                                  << QStringLiteral("drawing with software: the OpenGL renderer is \"llvmpipe");
        // Qt's X11 platform without OpenGL, as on a display that offers none.
        QTest::newRow("no OpenGL") << QStringList() << QStringList{QStringLiteral("QT_XCB_GL_INTEGRATION=none")}
                                   << QStringLiteral("drawing with software: the OpenGL renderer is \"\"");
        QTest::newRow("OpenGL asked for") << QStringList{QStringLiteral("--renderer=opengl")} << llvmpipe
                                          << QStringLiteral("drawing with OpenGL, as asked");
        QTest::newRow("software asked for in the environment")
            << QStringList() << QStringList{QStringLiteral("STUDYMOAT_RENDERER=software")} << QStringLiteral("drawing with software, as asked");
        QTest::newRow("a value not understood")
            << QStringList{QStringLiteral("--renderer=fast")} << llvmpipe << QStringLiteral("unknown renderer \"fast\"");
    }
    void theProgramChoosesBeforeItsWindow()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QString, report);
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("STUDYMOAT_RENDERER"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // A home and a run-time folder of the run's own, and no session bus: the launch is the
        // only one, and reaches no service of the test session.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("studymoat.graphics.info=true"));
        // Mesa's driver is unloaded before the leak check; the keyboard library's buffers.
        env.insert(QStringLiteral("ASAN_OPTIONS"),
                   env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":strict_string_checks=0:detect_leaks=0"));
        for (const QString &setting : environment)
            env.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));

        QProcess program;
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(QStringLiteral(STUDYMOAT_PROGRAM), arguments);
        QVERIFY(program.waitForStarted());
        QByteArray output;
        // The report comes before the window is made; the window's first frame after it.
        QTRY_VERIFY_WITH_TIMEOUT((output += program.readAll(), output.contains("drawing with") || program.state() != QProcess::Running),
                                 60000);
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        output += program.readAll();
        QVERIFY2(output.contains(report.toUtf8()), output.constData());
        // Drawing in software is a choice, not a failure to draw with OpenGL.
        if (report.contains(u"software"))
            QVERIFY2(!output.contains("Failed to create"), output.constData());
    }

private:
    studymoat::testing::OwnXServer m_server;
    QString m_display;
};

QTEST_GUILESS_MAIN(DrawingChoiceTest)
#include "tst_drawing_choice.moc"
