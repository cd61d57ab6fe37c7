#include "stored_values.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace studymoat;

class StoredValuesTest : public QObject
{
    Q_OBJECT

private slots:
    void readsInstants_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: must be rejected

        QTest::newRow("utc") << "2025-01-31T18:05:09Z" << "2025-01-31T18:05:09Z";
        QTest::newRow("east offset") << "2025-01-31T21:05:09+03:00" << "2025-01-31T18:05:09Z";
        QTest::newRow("west offset, day back") << "2025-01-31T00:05:09-01:30" << "2025-01-31T01:35:09Z";
        QTest::newRow("offset across a year") << "2025-01-01T01:00:00+02:00" << "2024-12-31T23:00:00Z";
        QTest::newRow("zero offset") << "2025-01-31T18:05:09+00:00" << "2025-01-31T18:05:09Z";
        QTest::newRow("leap day") << "2024-02-29T12:00:00Z" << "2024-02-29T12:00:00Z";
        QTest::newRow("before 1970") << "1969-07-20T20:17:40Z" << "1969-07-20T20:17:40Z";
        QTest::newRow("first year") << "0001-01-01T00:00:00Z" << "0001-01-01T00:00:00Z";
        QTest::newRow("last second") << "9999-12-31T23:59:59Z" << "9999-12-31T23:59:59Z";

        QTest::newRow("fractional seconds") << "2025-01-31T18:05:09.123Z" << "";
        QTest::newRow("fractional with offset") << "2025-01-31T18:05:09.5+03:00" << "";
        QTest::newRow("date only") << "2025-01-31" << "";
        QTest::newRow("no seconds") << "2025-01-31T18:05Z" << "";
        QTest::newRow("no zone") << "2025-01-31T18:05:09" << "";
        QTest::newRow("space for T") << "2025-01-31 18:05:09Z" << "";
        QTest::newRow("lower-case t") << "2025-01-31t18:05:09Z" << "";
        QTest::newRow("lower-case z") << "2025-01-31T18:05:09z" << "";
        QTest::newRow("offset without colon") << "2025-01-31T18:05:09+0300" << "";
        QTest::newRow("hour offset only") << "2025-01-31T18:05:09+03" << "";
        QTest::newRow("not a leap year") << "2023-02-29T12:00:00Z" << "";
        QTest::newRow("April 31") << "2025-04-31T12:00:00Z" << "";
        QTest::newRow("month 13") << "2025-13-01T12:00:00Z" << "";
        QTest::newRow("day 0") << "2025-01-00T12:00:00Z" << "";
        QTest::newRow("hour 24") << "2025-01-31T24:00:00Z" << "";
        QTest::newRow("leap second") << "2016-12-31T23:59:60Z" << "";
        QTest::newRow("offset minutes 60") << "2025-01-31T18:05:09+03:60" << "";
        QTest::newRow("year 0") << "0000-06-01T00:00:00Z" << "";
        QTest::newRow("before year 1 in UTC") << "0001-01-01T00:30:00+01:00" << "";
        QTest::newRow("after 9999 in UTC") << "9999-12-31T23:00:00-05:00" << "";
        QTest::newRow("padded") << " 2025-01-31T18:05:09Z" << "";
        QTest::newRow("other digits") << QString::fromUtf16(u"٢٠٢٥-01-31T18:05:09Z") << "";
        QTest::newRow("sign in a field") << "2025-+1-31T18:05:09Z" << "";
        QTest::newRow("empty") << "" << "";
    }

    void readsInstants()
    {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const std::optional<QDateTime> instant = parseStoredInstant(text);
        if (utc.isEmpty()) {
            QVERIFY2(!instant, qPrintable(instant ? instant->toString(Qt::ISODate) : QString()));
            return;
        }
        QVERIFY(instant);
        QCOMPARE(instant->timeSpec(), Qt::UTC);
        QCOMPARE(instant->toString(Qt::ISODate), utc);
        QCOMPARE(storedInstantText(*instant), utc);
    }

    void writesInstants_data()
    {
        QTest::addColumn<QDateTime>("instant");
        QTest::addColumn<QString>("text");

        const QDate day(2025, 1, 31);
        QTest::newRow("sub-seconds cut off") << QDateTime(day, QTime(18, 5, 9, 999), Qt::UTC) << "2025-01-31T18:05:09Z";
        QTest::newRow("offset time written in UTC")
            << QDateTime(day, QTime(1, 0, 0), QTimeZone(3 * 3600)) << "2025-01-30T22:00:00Z";
        QTest::newRow("before 1970, cut towards earlier")
            << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59, 500), Qt::UTC) << "1969-12-31T23:59:59Z";
        QTest::newRow("past 9999 held at the last second")
            << QDateTime(QDate(12000, 1, 1), QTime(0, 0), Qt::UTC) << "9999-12-31T23:59:59Z";
        QTest::newRow("invalid") << QDateTime() << "";
    }

    void writesInstants()
    {
        QFETCH(QDateTime, instant);
        QFETCH(QString, text);
        QCOMPARE(storedInstantText(instant), text);
        if (instant.isValid())
            QCOMPARE(storedInstantText(wholeSecondInstant(instant)), text);
    }

    void instantsRoundTrip()
    {
        // Every written instant reads back as the same whole second, across the whole range.
        for (qint64 seconds = -62135596800; seconds < 253402300800; seconds += 86400 * 97 + 3671) {
            const QDateTime instant = QDateTime::fromMSecsSinceEpoch(seconds * 1000 + 321, Qt::UTC);
            const std::optional<QDateTime> back = parseStoredInstant(storedInstantText(instant));
            QVERIFY2(back, qPrintable(storedInstantText(instant)));
            QCOMPARE(back->toSecsSinceEpoch(), seconds);
            QCOMPARE(storedInstantText(instant), instant.toUTC().toString(Qt::ISODate));
        }
    }

    void readsUuids_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");

        QTest::newRow("upper case") << "0F8FAD5B-D9CB-469F-A165-70867728950E" << true;
        QTest::newRow("lower case") << "0f8fad5b-d9cb-469f-a165-70867728950e" << true;
        QTest::newRow("mixed case") << "0f8FAD5B-d9cb-469F-a165-70867728950E" << true;
        QTest::newRow("nil") << "00000000-0000-0000-0000-000000000000" << true;
        QTest::newRow("braces") << "{0F8FAD5B-D9CB-469F-A165-70867728950E}" << false;
        QTest::newRow("no hyphens") << "0F8FAD5BD9CB469FA16570867728950E" << false;
        QTest::newRow("hyphen moved") << "0F8FAD5BD-9CB-469F-A165-70867728950E" << false;
        QTest::newRow("not hex") << "0F8FAD5B-D9CB-469F-A165-70867728950G" << false;
        QTest::newRow("short") << "0F8FAD5B-D9CB-469F-A165-70867728950" << false;
        QTest::newRow("long") << "0F8FAD5B-D9CB-469F-A165-70867728950EE" << false;
        QTest::newRow("padded") << " 0F8FAD5B-D9CB-469F-A165-70867728950" << false;
        QTest::newRow("full-width digit") << QString::fromUtf16(u"０F8FAD5B-D9CB-469F-A165-70867728950E") << false;
        QTest::newRow("empty") << "" << false;
    }

    void readsUuids()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<QUuid> id = parseStoredUuid(text);
        QCOMPARE(id.has_value(), valid);
        if (valid) {
            QCOMPARE(*id, QUuid::fromString(text));
            QCOMPARE(storedUuidText(*id), text.toUpper());
        }
    }

    void writesUuidsUpperCase()
    {
        const QUuid id = QUuid::createUuid();
        const QString text = storedUuidText(id);
        QCOMPARE(text, id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(parseStoredUuid(text), std::optional<QUuid>(id));
    }

    // A switch as a person writes it into the preferences file: any number other than 0 is on,
    // however it is written.
    void preferenceFlagOfAnEditedFile_data()
    {
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<bool>("on");
        QTest::newRow("1.0") << QByteArray("1.0") << true;
        QTest::newRow("0.5") << QByteArray("0.5") << true;
        QTest::newRow("-2.5") << QByteArray("-2.5") << true;
        QTest::newRow("1e3") << QByteArray("1e3") << true;
        QTest::newRow("padded 2.0") << QByteArray("  2.0 ") << true;
        QTest::newRow("0.0") << QByteArray("0.0") << false;
        QTest::newRow("-0.0") << QByteArray("-0.0") << false;
        QTest::newRow("0e7") << QByteArray("0e7") << false;
        QTest::newRow("nan") << QByteArray("nan") << false;
        QTest::newRow("inf") << QByteArray("inf") << false;
        QTest::newRow("beyond a double") << QByteArray("1e999") << false;
        QTest::newRow("1.0 and a word") << QByteArray("1.0 x") << false;
    }

    void preferenceFlagOfAnEditedFile()
    {
        QFETCH(QByteArray, written);
        QFETCH(bool, on);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("Studymoat.conf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[General]\nproModeEnabled=" + written + "\n");
        file.close();
        const QSettings preferences(path, QSettings::IniFormat);
        QCOMPARE(preferenceFlag(preferences.value(QStringLiteral("proModeEnabled"))), on);
    }
};

QTEST_GUILESS_MAIN(StoredValuesTest)
#include "tst_stored_values.moc"
