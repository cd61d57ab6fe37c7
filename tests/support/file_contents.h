#pragma once

// Whole-file reads and writes for tests that set up or inspect files byte for byte.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTest>

namespace studymoat::testing {

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

} // namespace studymoat::testing
