// A later launch: hands its arguments to the running instance named by the first argument. Exits 0
// when one took them, 3 when none answered.
//   single_instance_sender NAME URL...
// With --serve COUNT it starts the way the app does: when no instance answers it becomes the
// instance (or, when another launch became it meanwhile, hands over to that one), says "instance",
// and prints each message it receives (its URLs on one line, then the launch's activation token and
// startup id, each on a line) until COUNT have come. Its own activation comes from its environment.
//   single_instance_sender --serve COUNT NAME URL...

#include "single_instance.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    int serve = -1;
    if (arguments.size() >= 2 && arguments.first() == u"--serve") {
        serve = arguments.at(1).toInt();
        arguments = arguments.mid(2);
    }
    if (arguments.isEmpty())
        return 2;
    studymoat::SingleInstance instance(arguments.first());
    const studymoat::LaunchActivation activation = studymoat::LaunchActivation::fromEnvironment();
    if (instance.forwardToRunning(arguments.mid(1), activation))
        return 0;
    if (serve < 0)
        return 3;
    if (!instance.listen())
        return instance.anotherInstanceRuns() && instance.forwardToRunning(arguments.mid(1), activation) ? 0 : 4;
    std::printf("instance\n");
    std::fflush(stdout);
    int received = 0;
    QObject::connect(&instance, &studymoat::SingleInstance::received, [&](const QStringList &urls, const studymoat::LaunchActivation &launch) {
        std::printf("%s\n", qPrintable(urls.join(u' ')));
        if (!launch.isEmpty())
            std::printf("token %s\nstartup %s\n", launch.activationToken.constData(), launch.startupId.constData());
        std::fflush(stdout);
        if (++received == serve)
            QCoreApplication::quit();
    });
    QTimer::singleShot(60000, [] { QCoreApplication::exit(5); });
    return QCoreApplication::exec();
}
