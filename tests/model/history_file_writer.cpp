// Appends lines of many lengths to one history file, flushing after each few and trimming it
// often, without end, so a test can kill it at any moment and look at what is left on disk.
#include "history_file.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    studymoat::HistoryFile file(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), 40);
    const QDateTime start = QDateTime::currentDateTimeUtc();
    for (qint64 n = 0;; ++n) {
        file.append({start.addSecs(n), std::nullopt, QStringLiteral("Line %1 ").arg(n) + QString(int(n * 7919 % 60000), u'x')});
        if (n % 3 != 2)
            continue;
        // Mostly written without a sync, as events are, and synced (and trimmed) now and then.
        const auto durability = n % 9 == 8 ? studymoat::HistoryFile::Durability::durable : studymoat::HistoryFile::Durability::deferred;
        const studymoat::HistoryFile::FlushResult result = file.flush(start, durability);
        if (!result.ok()) {
            std::fprintf(stderr, "flush failed: %s\n", qPrintable(result.error));
            return 1;
        }
        if (n == 2) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
