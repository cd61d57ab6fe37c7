// Shows the main view on a real X display with the platform's accessibility bridge on, for the
// accessibility-tree test to read over AT-SPI. "--russian" starts it in Russian. The controller is a
// real one over temporary folders; only processes, idle time, browser tabs and time are faked.
// The window is very tall so that no section needs scrolling: the bridge leaves out what lies
// outside the window. The bank holds a card and the plan a task, and two stored files could not be
// read, so that rows and notices are there to be named. Lines on standard input move time:
// "tick N" runs the engine for N seconds, "front NAME" puts an application in front, "answer TEXT"
// types an answer to the quiz card.

#include "guard_controller.h"
#include "ui_texts.h"
#include "notices.h"
#include "offline_app.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QSocketNotifier>
#include <QUrl>

#include <unistd.h>

#include <csignal>
#include <sys/prctl.h>

Q_IMPORT_QML_PLUGIN(Studymoat_UIPlugin)

using namespace studymoat;

int main(int argc, char *argv[])
{
    // The probe ends with the test that started it, even when that test is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("studymoat-accessibility-probe"));

    testing::OfflineApp offline([](const QUrl &) {});
    qml::UiTexts::follow(offline.controller->settings());
    if (QGuiApplication::arguments().contains(QStringLiteral("--russian")))
        offline.controller->settings()->setLanguage(AppLanguage::russian);

    GuardController &controller = *offline.controller;
    controller.cards()->setNewCardTopicText(QStringLiteral("Algebra"));
    controller.cards()->setNewCardPromptText(QStringLiteral("What is 7 times 8?"));
    controller.cards()->setNewCardAnswerText(QStringLiteral("56"));
    controller.cards()->addStudyCard();
    controller.plan()->setNewStudyTaskText(QStringLiteral("Solve 5 quadratic equations"));
    controller.plan()->addStudyTask();
    controller.notices()->add(Notices::Kind::unreadable, QStringLiteral("config.json"), {});
    controller.notices()->add(Notices::Kind::unreadable, QStringLiteral("progress.json"), {});
    offline.fixture.applications.front = testing::FakeApplications::app(4242, QStringLiteral("Studymoat"));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t length = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (length <= 0) {
            input.setEnabled(false);
            return;
        }
        for (const QByteArray &line : QByteArray(buffer, int(length)).split('\n')) {
            if (line.startsWith("tick "))
                offline.fixture.tickFor(controller, line.mid(5).toInt());
            else if (line.startsWith("answer "))
                controller.cards()->setQuizAnswerText(QString::fromUtf8(line.mid(7)));
            else if (line.startsWith("front "))
                offline.fixture.applications.front = testing::FakeApplications::app(4343, QString::fromUtf8(line.mid(6)));
        }
    });

    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view.setInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(offline.controller.get())},
                               {QStringLiteral("account"), QVariant::fromValue(offline.account.get())}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Studymoat/UI/ContentView.qml")));
    if (view.status() != QQuickView::Ready)
        return 2;
    view.resize(1366, 4000);
    view.setTitle(QStringLiteral("Studymoat"));
    view.show();
    return QGuiApplication::exec();
}
