#include "guard_config.h"
#include "text_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace studymoat;

class GuardConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void builtInRecord()
    {
        const GuardConfig &config = GuardConfig::defaults();
        QCOMPARE(config.studyMinutes, 25);
        QCOMPARE(config.breakMinutes, 45);
        QCOMPARE(config.maxIdleSeconds, 180);
        QCOMPARE(config.requiredProofsToUnlock, 0);
        QCOMPARE(config.blocklistPresetVersion, 2);
        QCOMPARE(config.blockedApps.size(), 27);
        QCOMPARE(config.blockedApps.first(), QStringLiteral("Steam"));
        QCOMPARE(config.blockedApps.last(), QStringLiteral("Music"));
        QCOMPARE(config.blockedDomains.size(), 34);
        QCOMPARE(config.blockedDomains.at(2), QStringLiteral("youtube-nocookie.com"));
        QCOMPARE(config.blockedDomains.last(), QStringLiteral("soundcloud.com"));
        QCOMPARE(config.allowedStudyApps, GuardConfig::builtInStudyApps(currentDesktopPlatform()));
        QVERIFY(config.allowedStudyDomains.isEmpty());
        QCOMPARE(removingDuplicates(config.blockedApps), config.blockedApps);
        QCOMPARE(removingDuplicates(config.blockedDomains), config.blockedDomains);
    }

    void builtInStudyAppsPerPlatform()
    {
        const QStringList &macOS = GuardConfig::builtInStudyApps(DesktopPlatform::macOS);
        QCOMPARE(macOS.size(), 14);
        QCOMPARE(macOS.first(), QStringLiteral("Preview"));
        QCOMPARE(macOS.at(6), QStringLiteral("Arc"));
        QCOMPARE(macOS.last(), QStringLiteral("Finder"));
        const QStringList &linuxDesktop = GuardConfig::builtInStudyApps(DesktopPlatform::linuxDesktop);
        QCOMPARE(linuxDesktop.first(), QStringLiteral("Studymoat"));
        QCOMPARE(removingDuplicates(linuxDesktop), linuxDesktop);
    }

    // The names Debian's desktop entries give study programs each count; names of unrelated
    // programs (entertainment, system tools) must not contain any Linux entry.
    void linuxStudyAppsMatchByName_data()
    {
        QTest::addColumn<QString>("reportedName");
        QTest::addColumn<bool>("counts");
        const char *study[] = {"Firefox ESR", "Chromium Web Browser", "Document Viewer", "Atril Document Viewer",
                               "Okular", "LibreOffice Writer", "LibreOffice Start Center", "Xournal++", "Text Editor",
                               "gedit", "Zathura", "GNU Octave", "octave-gui", "geogebra.jar", "calibre", "Foliate",
                               "Calculator", "Files", "Zim Desktop Wiki", "LyX", "TeXstudio", "Studymoat"};
        const char *other[] = {"Archive Manager", "Print Preview", "Disk Usage Analyzer", "Steam", "Discord", "Skate",
                               "Dolphin Emulator", "Terminal", "Settings", "Software", "Videos", "Music", "Rhythmbox",
                               "Solitaire", "Mines", "Lutris", "Heroic Games Launcher", "Chess", "XTerm", "Image Viewer"};
        for (const char *name : study)
            QTest::newRow(name) << QString::fromUtf8(name) << true;
        for (const char *name : other)
            QTest::newRow(name) << QString::fromUtf8(name) << false;
    }

    void linuxStudyAppsMatchByName()
    {
        QFETCH(QString, reportedName);
        QFETCH(bool, counts);
        bool matched = false;
        for (const QString &entry : GuardConfig::builtInStudyApps(DesktopPlatform::linuxDesktop))
            matched = matched || reportedName.contains(entry, Qt::CaseInsensitive);
        QCOMPARE(matched, counts);
    }

    // Only a list that is exactly another platform's built-in one is replaced.
    void adoptingBuiltInStudyApps_data()
    {
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<bool>("adopted");
        const QStringList macOS = GuardConfig::builtInStudyApps(DesktopPlatform::macOS);
        QStringList reordered = macOS;
        std::swap(reordered.first(), reordered.last());
        QTest::newRow("the macOS list") << macOS << true;
        QTest::newRow("reordered") << reordered << false;
        QTest::newRow("one entry more") << (macOS + QStringList{"Okular"}) << false;
        QTest::newRow("one entry less") << macOS.mid(1) << false;
        QTest::newRow("other case") << QStringList(macOS).replaceInStrings("Finder", "finder") << false;
        QTest::newRow("empty") << QStringList{} << false;
        QTest::newRow("already the Linux list") << GuardConfig::builtInStudyApps(DesktopPlatform::linuxDesktop) << false;
    }

    void adoptingBuiltInStudyApps()
    {
        QFETCH(QStringList, stored);
        QFETCH(bool, adopted);
        GuardConfig config = GuardConfig::defaults();
        config.studyMinutes = 40;
        config.allowedStudyApps = stored;
        const std::optional<GuardConfig> result = config.adoptingBuiltInStudyApps(DesktopPlatform::linuxDesktop);
        QCOMPARE(result.has_value(), adopted);
        if (!adopted)
            return;
        QCOMPARE(result->allowedStudyApps, GuardConfig::builtInStudyApps(DesktopPlatform::linuxDesktop));
        GuardConfig rest = *result;
        rest.allowedStudyApps = stored;
        QCOMPARE(rest, config); // nothing else changes
        // macOS keeps its own list.
        QVERIFY(!config.adoptingBuiltInStudyApps(DesktopPlatform::macOS));
    }

    // Each row: the file text, whether it decodes, and (when it does) one field to check.
    void decodeRules_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QVariant>("expected");

        QTest::newRow("empty object: defaults") << QByteArray("{}") << true << "studyMinutes" << QVariant(25);
        QTest::newRow("empty object: version 0") << QByteArray("{}") << true << "blocklistPresetVersion" << QVariant(0);
        QTest::newRow("null number: default") << QByteArray("{\"breakMinutes\":null}") << true << "breakMinutes" << QVariant(45);
        QTest::newRow("null list: default") << QByteArray("{\"blockedApps\":null}") << true << "blockedApps" << QVariant(27);
        QTest::newRow("empty list stays empty") << QByteArray("{\"blockedApps\":[]}") << true << "blockedApps" << QVariant(0);
        QTest::newRow("stored number") << QByteArray("{\"studyMinutes\":50}") << true << "studyMinutes" << QVariant(50);
        QTest::newRow("negative number") << QByteArray("{\"studyMinutes\":-5}") << true << "studyMinutes" << QVariant(-5);
        QTest::newRow("whole number as 30.0") << QByteArray("{\"studyMinutes\":30.0}") << true << "studyMinutes" << QVariant(30);
        QTest::newRow("largest 64-bit") << QByteArray("{\"maxIdleSeconds\":9223372036854775807}") << true << "maxIdleSeconds"
                                        << QVariant(qint64(9223372036854775807LL));
        QTest::newRow("negative idle seconds read as 0") << QByteArray("{\"maxIdleSeconds\":-30}") << true << "maxIdleSeconds"
                                                         << QVariant(0);
        QTest::newRow("lowest 64-bit idle seconds") << QByteArray("{\"maxIdleSeconds\":-9223372036854775808}") << true
                                                    << "maxIdleSeconds" << QVariant(0);
        QTest::newRow("negative proofs read as 0") << QByteArray("{\"requiredProofsToUnlock\":-2}") << true
                                                   << "requiredProofsToUnlock" << QVariant(0);
        QTest::newRow("many proofs kept") << QByteArray("{\"requiredProofsToUnlock\":500}") << true
                                          << "requiredProofsToUnlock" << QVariant(500);
        QTest::newRow("version kept") << QByteArray("{\"blocklistPresetVersion\":2}") << true << "blocklistPresetVersion" << QVariant(2);
        QTest::newRow("extra keys ignored") << QByteArray("{\"theme\":\"dark\",\"studyMinutes\":40,\"nested\":{\"a\":[1]}}") << true
                                            << "studyMinutes" << QVariant(40);
        QTest::newRow("allowed domains list") << QByteArray("{\"allowedStudyDomains\":[\"a.org\",\"b.org\"]}") << true
                                              << "allowedStudyDomains" << QVariant(2);

        QTest::newRow("string for a number") << QByteArray("{\"studyMinutes\":\"25\"}") << false << "" << QVariant();
        QTest::newRow("fraction") << QByteArray("{\"studyMinutes\":25.5}") << false << "" << QVariant();
        QTest::newRow("Boolean for a number") << QByteArray("{\"requiredProofsToUnlock\":true}") << false << "" << QVariant();
        QTest::newRow("beyond 64 bits") << QByteArray("{\"studyMinutes\":1e20}") << false << "" << QVariant();
        QTest::newRow("number in a list") << QByteArray("{\"blockedApps\":[\"Steam\",3]}") << false << "" << QVariant();
        QTest::newRow("string for a list") << QByteArray("{\"blockedDomains\":\"youtube.com\"}") << false << "" << QVariant();
        QTest::newRow("null inside a list") << QByteArray("{\"allowedStudyApps\":[null]}") << false << "" << QVariant();
        QTest::newRow("string version") << QByteArray("{\"blocklistPresetVersion\":\"2\"}") << false << "" << QVariant();
        QTest::newRow("array at the top") << QByteArray("[]") << false << "" << QVariant();
        QTest::newRow("empty file") << QByteArray() << false << "" << QVariant();
        QTest::newRow("truncated") << QByteArray("{\"studyMinutes\":25,\"blockedApps\":[\"Ste") << false << "" << QVariant();
        QTest::newRow("invalid UTF-8") << QByteArray("{\"blockedApps\":[\"St\xff\xfe\"]}") << false << "" << QVariant();
        QTest::newRow("deep nesting") << (QByteArray("{\"x\":") + QByteArray(5000, '[') + QByteArray(5000, ']') + "}") << false
                                      << "" << QVariant();
    }

    void decodeRules()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, decodes);
        QFETCH(QString, field);
        QFETCH(QVariant, expected);

        const std::optional<GuardConfig> config = GuardConfig::decode(json);
        QCOMPARE(config.has_value(), decodes);
        if (!decodes)
            return;
        if (field == u"studyMinutes")
            QCOMPARE(QVariant(config->studyMinutes), expected);
        else if (field == u"breakMinutes")
            QCOMPARE(QVariant(config->breakMinutes), expected);
        else if (field == u"maxIdleSeconds")
            QCOMPARE(config->maxIdleSeconds, expected.toLongLong());
        else if (field == u"requiredProofsToUnlock")
            QCOMPARE(config->requiredProofsToUnlock, expected.toLongLong());
        else if (field == u"blocklistPresetVersion")
            QCOMPARE(QVariant(config->blocklistPresetVersion), expected);
        else if (field == u"blockedApps")
            QCOMPARE(QVariant(int(config->blockedApps.size())), expected);
        else if (field == u"allowedStudyDomains")
            QCOMPARE(QVariant(int(config->allowedStudyDomains.size())), expected);
        else
            QFAIL("unknown field in the table");
    }

    void emptyObjectIsTheBuiltInRecordBesidesTheVersion()
    {
        GuardConfig expected = GuardConfig::defaults();
        expected.blocklistPresetVersion = 0;
        QCOMPARE(GuardConfig::decode("{}"), std::optional<GuardConfig>(expected));
    }

    void cardOrder_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<int>("order"); // -1: the file is unreadable

        QTest::newRow("missing: spaced") << QByteArray("{}") << int(CardOrder::spacedRepetition);
        QTest::newRow("null: spaced") << QByteArray("{\"cardOrder\":null}") << int(CardOrder::spacedRepetition);
        QTest::newRow("classic") << QByteArray("{\"cardOrder\":\"fewestCorrectFirst\"}") << int(CardOrder::fewestCorrectFirst);
        QTest::newRow("spaced") << QByteArray("{\"cardOrder\":\"spacedRepetition\"}") << int(CardOrder::spacedRepetition);
        QTest::newRow("a later version's order: spaced") << QByteArray("{\"cardOrder\":\"byColour\"}") << int(CardOrder::spacedRepetition);
        QTest::newRow("case matters") << QByteArray("{\"cardOrder\":\"FewestCorrectFirst\"}") << int(CardOrder::spacedRepetition);
        QTest::newRow("a number") << QByteArray("{\"cardOrder\":1}") << -1;
    }

    void cardOrder()
    {
        QFETCH(QByteArray, stored);
        QFETCH(int, order);
        const std::optional<GuardConfig> config = GuardConfig::decode(stored);
        QCOMPARE(config.has_value(), order >= 0);
        if (config)
            QCOMPARE(int(config->cardOrder), order);
    }

    void encodesAllTenKeysInFieldOrder()
    {
        GuardConfig config;
        config.studyMinutes = 30;
        config.breakMinutes = -1;
        config.maxIdleSeconds = 90;
        config.requiredProofsToUnlock = 2;
        config.blockedApps = {QStringLiteral("Steam"), QStringLiteral("Say \"hi\"\\\n")};
        config.blockedDomains = {};
        config.allowedStudyDomains = {QStringLiteral("math.example.org")};
        config.allowedStudyApps = {QStringLiteral("Ёлка")};
        config.blocklistPresetVersion = 2;
        config.cardOrder = CardOrder::fewestCorrectFirst;
        QCOMPARE(config.encode(),
                 QByteArray("{\"studyMinutes\":30,\"breakMinutes\":-1,\"maxIdleSeconds\":90,\"requiredProofsToUnlock\":2,"
                            "\"blockedApps\":[\"Steam\",\"Say \\\"hi\\\"\\\\\\n\"],\"blockedDomains\":[],"
                            "\"allowedStudyDomains\":[\"math.example.org\"],\"allowedStudyApps\":[\"Ёлка\"],"
                            "\"blocklistPresetVersion\":2,\"cardOrder\":\"fewestCorrectFirst\"}"));
        QCOMPARE(GuardConfig::decode(config.encode()), std::optional<GuardConfig>(config));
        QCOMPARE(GuardConfig::decode(GuardConfig::defaults().encode()), std::optional<GuardConfig>(GuardConfig::defaults()));
    }

    void encodedControlCharactersAreValidJson()
    {
        GuardConfig config = GuardConfig::defaults();
        config.blockedApps = {QString(QChar(0x01)) + QStringLiteral("\t") + QChar(0x1f)};
        const QByteArray bytes = config.encode();
        QVERIFY(bytes.contains("\"\\u0001\\t\\u001f\""));
        QCOMPARE(GuardConfig::decode(bytes)->blockedApps, config.blockedApps);
    }

    void parseEditorLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("empty") << QString() << QStringList();
        QTest::newRow("blank lines only") << QStringLiteral("  \n\t\n\r\n \u2028 ") << QStringList();
        QTest::newRow("trims, drops empties, keeps case")
            << QStringLiteral("Steam\n  steam  \n\nSteam\r\nDiscord") << QStringList{"Steam", "steam", "Discord"};
        QTest::newRow("every line break splits")
            << QStringLiteral("a\u000Bb\u000Cc\rd\u0085e\u2028f\u2029g") << QStringList{"a", "b", "c", "d", "e", "f", "g"};
        QTest::newRow("inner spaces and order kept") << QStringLiteral("Epic  Games\nosu!\nEpic Games")
                                                     << QStringList{"Epic  Games", "osu!", "Epic Games"};
        QTest::newRow("no scheme or host clean-up") << QStringLiteral("https://www.YouTube.com/\n www.x.com ")
                                                    << QStringList{"https://www.YouTube.com/", "www.x.com"};
        QTest::newRow("unicode spaces trimmed") << QStringLiteral("\u00A0Anki\u3000\n\u2003Notes")
                                                << QStringList{"Anki", "Notes"};
    }

    void parseEditorLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(studymoat::parseEditorLines(text), expected);
    }

    void removingDuplicatesKeepsFirstOccurrence()
    {
        QCOMPARE(removingDuplicates({"b", "a", "b", "B", "a", "c"}), (QStringList{"b", "a", "B", "c"}));
        QCOMPARE(removingDuplicates({}), QStringList());
    }
};

QTEST_GUILESS_MAIN(GuardConfigTest)
#include "tst_guard_config.moc"
