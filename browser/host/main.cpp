// studymoat-browser-host: started by a browser for the Studymoat extension (native messaging).
#include "browser_host.h"

#include <QCoreApplication>

#include <csignal>

#include <unistd.h>

int main(int argc, char *argv[])
{
    // A browser that goes away closes our output: a failed write says so, no signal needed.
    std::signal(SIGPIPE, SIG_IGN);
    // The parent is read before anything else can make this process an orphan.
    const qint64 browserPid = ::getppid();
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    studymoat::BrowserHost host(studymoat::bridge::socketPath(), browserPid, arguments);
    host.start();
    return QCoreApplication::exec();
}
