// A later launch: hands its arguments to the running instance named by the first argument. Exits 0
// when one took them, 3 when none answered.

#include "single_instance.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2)
        return 2;
    studymoat::SingleInstance instance(arguments.at(1));
    return instance.forwardToRunning(arguments.mid(2)) ? 0 : 3;
}
