// Saves two different contents into one record file, alternately and without end, so a test can
// kill it at any moment and look at what is left on disk.
//   record_file_writer FOLDER NAME [deferred]
#include "record_file.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3 && argc != 4)
        return 2;
    const auto durability = argc == 4 && std::strcmp(argv[3], "deferred") == 0 ? studymoat::RecordFile::Durability::deferred
                                                                               : studymoat::RecordFile::Durability::durable;
    studymoat::RecordFile file(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    const QByteArray contents[2] = {QByteArray(256 * 1024, 'A') + '\n', QByteArray(96 * 1024, 'B') + '\n'};
    for (unsigned long long round = 0;; ++round) {
        const studymoat::RecordFile::WriteResult result = file.write(contents[round % 2], QDateTime::currentDateTime(), durability);
        if (!result.ok()) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(result.error));
            return 1;
        }
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
