// The build names its copy of the icon font with a family of its own: the copy must keep every glyph
// and every other name of the font, pass the font's own checksum, and the tool must refuse what it
// cannot read instead of writing a broken font.

#include <QFile>
#include <QGuiApplication>
#include <QPainterPath>
#include <QProcess>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

namespace {

struct Run
{
    int exitCode = -1;
    QByteArray error;
};

Run runTool(const QString &input, const QString &output, const QString &family)
{
    QProcess tool;
    tool.start(QStringLiteral(FONT_FAMILY_TOOL), {input, output, family});
    if (!tool.waitForFinished(30000))
        return {};
    return {tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1, tool.readAllStandardError()};
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The name of this id as the Windows records of a name table write it (UTF-16, big-endian).
QString windowsName(const QByteArray &table, quint16 id)
{
    const auto *data = reinterpret_cast<const uchar *>(table.constData());
    const int count = qFromBigEndian<quint16>(data + 2), strings = qFromBigEndian<quint16>(data + 4);
    for (int i = 0; i < count; ++i) {
        const uchar *record = data + 6 + 12 * i;
        if (qFromBigEndian<quint16>(record) != 3 || qFromBigEndian<quint16>(record + 6) != id)
            continue;
        const int length = qFromBigEndian<quint16>(record + 8), offset = qFromBigEndian<quint16>(record + 10);
        QString name;
        for (int at = 0; at + 1 < length; at += 2)
            name.append(QChar(qFromBigEndian<quint16>(data + strings + offset + at)));
        return name;
    }
    return {};
}

} // namespace

class FontFamilyTest : public QObject
{
    Q_OBJECT

private slots:
    void theCopyIsTheSameFontUnderItsOwnFamily()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("copy.ttf"));
        const Run run = runTool(QStringLiteral(ICON_FONT), copy, QStringLiteral("Studymoat Icons"));
        QVERIFY2(run.exitCode == 0, run.error.constData());

        const QByteArray originalBytes = readAll(QStringLiteral(ICON_FONT)), copyBytes = readAll(copy);
        QRawFont original(originalBytes, 24), renamed(copyBytes, 24);
        QVERIFY(original.isValid());
        QVERIFY(renamed.isValid());
        QCOMPARE(renamed.familyName(), QStringLiteral("Studymoat Icons"));
        QVERIFY(original.familyName() != renamed.familyName());
        QCOMPARE(renamed.styleName(), original.styleName());

        // The names the family is looked up by are the new ones; the others are the font's.
        const QByteArray names = renamed.fontTable("name"), originalNames = original.fontTable("name");
        QCOMPARE(windowsName(names, 1), QStringLiteral("Studymoat Icons"));
        QCOMPARE(windowsName(names, 4), QStringLiteral("Studymoat Icons"));
        QCOMPARE(windowsName(names, 6), QStringLiteral("StudymoatIcons"));
        for (const quint16 kept : {0, 2, 5, 13, 14})
            QCOMPARE(windowsName(names, kept), windowsName(originalNames, kept));

        // Every other table is the font's own, so every glyph is drawn the same.
        for (const char *tag : {"cmap", "glyf", "hmtx", "GSUB", "OS/2"})
            QCOMPARE(renamed.fontTable(tag), original.fontTable(tag));
        const QList<quint32> glyphs = original.glyphIndexesForString(QStringLiteral("timer"));
        QCOMPARE(renamed.glyphIndexesForString(QStringLiteral("timer")), glyphs);
        for (const quint32 glyph : glyphs)
            QCOMPARE(renamed.pathForGlyph(glyph), original.pathForGlyph(glyph));

        // The whole file sums to the fixed value through the adjustment in 'head'.
        QCOMPARE(copyBytes.size() % 4, 0);
        quint32 sum = 0;
        for (qsizetype at = 0; at < copyBytes.size(); at += 4)
            sum += qFromBigEndian<quint32>(copyBytes.constData() + at);
        QCOMPARE(sum, 0xB1B0AFBAu);
    }

    void whatIsNoFontIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray font = readAll(QStringLiteral(ICON_FONT));
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not a font at all, only some words\n");
        QTest::newRow("the table directory cut off") << font.left(40);
        QTest::newRow("the tables cut off") << font.left(font.size() / 2);
    }

    void whatIsNoFontIsRefused()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("input")), output = dir.filePath(QStringLiteral("output.ttf"));
        QFile file(input);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        const Run run = runTool(input, output, QStringLiteral("Studymoat Icons"));
        QCOMPARE(run.exitCode, 1);
        QVERIFY(!run.error.isEmpty());
        QVERIFY(!QFile::exists(output));
    }

    void aFamilyOutsideAsciiIsRefused()
    {
        QTemporaryDir dir;
        const QString output = dir.filePath(QStringLiteral("output.ttf"));
        QCOMPARE(runTool(QStringLiteral(ICON_FONT), output, QStringLiteral("Значки")).exitCode, 2);
        QCOMPARE(runTool(QStringLiteral(ICON_FONT), output, QString()).exitCode, 2);
        QVERIFY(!QFile::exists(output));
    }
};

QTEST_MAIN(FontFamilyTest)
#include "tst_font_family.moc"
