#include "localization.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace studymoat;

class LocalizationTest : public QObject
{
    Q_OBJECT

private slots:
    void lookup_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");

        QTest::newRow("first row") << "focus_blocker" << "Focus blocker" << "Фокус-блокер";
        QTest::newRow("status line") << "ready_status" << "Ready. Blocking is off until you start."
                                     << "Готово. Блокировка выключена до старта.";
        QTest::newRow("vertical bars") << "add_card_subtitle" << "Use alternatives with |, for example derivative|slope."
                                       << "Альтернативы пиши через |, например производная|derivative.";
        QTest::newRow("three dots") << "generating" << "Generating..." << "Генерирую...";
        QTest::newRow("no final stop") << "blocking_off" << "Blocking off" << "Блокировка выкл";
        QTest::newRow("ё kept") << "start_study" << "Start Study" << "Начать учёбу";
        QTest::newRow("same word, two keys") << "card_proofs_field" << "Card proofs" << "Пруфы карточками";
        QTest::newRow("last row") << "account" << "Account" << "Аккаунт";
        QTest::newRow("not in the table") << "no_such_key" << "no_such_key" << "no_such_key";
        QTest::newRow("empty key") << "" << "" << "";
        QTest::newRow("keys are case-sensitive") << "Ready" << "Ready" << "Ready";
    }

    void lookup()
    {
        QFETCH(QString, key);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        QCOMPARE(L10n::t(key, AppLanguage::english), english);
        QCOMPARE(L10n::t(key, AppLanguage::russian), russian);
    }

    // Every language has every key of the English catalogue, with the forms its plural rule needs,
    // and uses only the placeholders the English text has (the callers fill those).
    void cataloguesAreComplete()
    {
        static const QRegularExpression placeholder(QStringLiteral("%[1-9n]"));
        const auto placeholders = [](const QString &text) {
            QSet<QString> found;
            for (const QRegularExpressionMatch &match : placeholder.globalMatch(text))
                found.insert(match.captured());
            return found;
        };
        const QStringList english = L10n::keys(AppLanguage::english);
        QVERIFY(english.size() > 200);
        for (const AppLanguage language : availableLanguages()) {
            QCOMPARE(L10n::keys(language), english);
            for (const QString &key : english) {
                for (const qint64 count : {1, 2, 5}) {
                    const QString text = L10n::plural(key, language, count);
                    QVERIFY2(!text.isEmpty(), qPrintable(rawValue(language) + u' ' + key));
                    QSet<QString> allowed = placeholders(L10n::t(key, AppLanguage::english));
                    allowed.insert(QStringLiteral("%n")); // a form may spell out its count
                    const QSet<QString> used = placeholders(L10n::t(key, language));
                    QVERIFY2(allowed.contains(used), qPrintable(rawValue(language) + u' ' + key));
                }
            }
        }
        QCOMPARE(availableLanguages(), (QList<AppLanguage>{AppLanguage::english, AppLanguage::russian}));
    }

    void plurals_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("russian");
        QTest::newRow("0") << 0 << "0 days" << "0 дней";
        QTest::newRow("1") << 1 << "1 day" << "1 день";
        QTest::newRow("2") << 2 << "2 days" << "2 дня";
        QTest::newRow("4") << 4 << "4 days" << "4 дня";
        QTest::newRow("5") << 5 << "5 days" << "5 дней";
        QTest::newRow("11") << 11 << "11 days" << "11 дней";
        QTest::newRow("12") << 12 << "12 days" << "12 дней";
        QTest::newRow("14") << 14 << "14 days" << "14 дней";
        QTest::newRow("20") << 20 << "20 days" << "20 дней";
        QTest::newRow("21") << 21 << "21 days" << "21 день";
        QTest::newRow("22") << 22 << "22 days" << "22 дня";
        QTest::newRow("101") << 101 << "101 days" << "101 день";
        QTest::newRow("111") << 111 << "111 days" << "111 дней";
        QTest::newRow("112") << 112 << "112 days" << "112 дней";
        QTest::newRow("1021") << 1021 << "1021 days" << "1021 день";
    }

    void plurals()
    {
        QFETCH(int, count);
        QFETCH(QString, english);
        QFETCH(QString, russian);
        QCOMPARE(L10n::plural(u"streak_days", AppLanguage::english, count), english);
        QCOMPARE(L10n::plural(u"streak_days", AppLanguage::russian, count), russian);
        // A key with one text has it for every count.
        QCOMPARE(L10n::plural(u"proof_policy_cards", AppLanguage::russian, count), QStringLiteral("Карточек: ") + QString::number(count));
    }

    void formatFillsInOnePass()
    {
        QCOMPARE(L10n::format(u"card_bank_subtitle", AppLanguage::english, {u"%2", u"7"}), QStringLiteral("%2 total, 7 matching current topic."));
        QCOMPARE(L10n::format(u"card_bank_subtitle", AppLanguage::russian, {u"3"}), QStringLiteral("Всего: 3, по текущей теме: %2."));
        QCOMPARE(L10n::format(u"no_such_key", AppLanguage::english, {u"x"}), QStringLiteral("no_such_key"));
        QCOMPARE(L10n::plural(u"no_such_key", AppLanguage::english, 3), QStringLiteral("no_such_key"));
    }

    void catalogueErrors_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("reason");
        const QByteArray head = R"("language":"xx","label":"XX","name":"X","locale":"en_US","plurals":"one-other")";
        QTest::newRow("not JSON") << QByteArray("{") << "not a JSON object";
        QTest::newRow("invalid escape") << "{" + head + R"(,"texts":{"a":"\G"}})" << "not a JSON object";
        QTest::newRow("no code") << QByteArray(R"({"label":"XX","locale":"en_US","plurals":"one-other","texts":{}})")
                                 << "a catalogue needs a \"language\", a \"label\" and a \"locale\"";
        QTest::newRow("unknown rule") << QByteArray(R"({"language":"xx","label":"XX","locale":"en_US","plurals":"two","texts":{}})")
                                      << "\"plurals\" must be \"one-other\", \"one-few-many\" or \"other\"";
        QTest::newRow("missing form") << "{" + head + R"(,"texts":{"streak_days":{"one":"%n d"}}})" << "\"streak_days\" lacks its \"other\" form";
        QTest::newRow("number") << "{" + head + R"(,"texts":{"a":1}})" << "\"a\" must be a text or an object of plural forms";
        QTest::newRow("taken code") << QByteArray(R"({"language":"ru","label":"R","locale":"ru_RU","plurals":"other","texts":{}})")
                                    << "the language \"ru\" is there already";
    }

    void catalogueErrors()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, reason);
        QString error;
        QCOMPARE(L10n::addCatalogue(json, &error), std::nullopt);
        QCOMPARE(error, reason);
        QCOMPARE(availableLanguages().size(), 2);
    }

    // A language added from a file comes after the built-in ones; what its catalogue lacks reads in English.
    void addedLanguage()
    {
        const QByteArray json = R"({"language":"eo","label":"EO","name":"Esperanto","locale":"eo","plurals":"one-other",
                                    "texts":{"start_study":"Komenci","streak_days":{"one":"%n tago","other":"%n tagoj"}}})";
        QString error;
        const std::optional<AppLanguage> added = L10n::addCatalogue(json, &error);
        QVERIFY2(added, qPrintable(error));
        QCOMPARE(int(*added), 2);
        QCOMPARE(availableLanguages().last(), *added);
        QCOMPARE(rawValue(*added), QStringLiteral("eo"));
        QCOMPARE(appLanguageFromRawValue(u"eo"), added);
        QCOMPARE(pickerLabel(*added), QStringLiteral("EO"));
        QCOMPARE(L10n::t(u"start_study", *added), QStringLiteral("Komenci"));
        QCOMPARE(L10n::plural(u"streak_days", *added, 3), QStringLiteral("3 tagoj"));
        QCOMPARE(L10n::t(u"stop_guard", *added), QStringLiteral("Stop Guard"));
        QCOMPARE(L10n::plural(u"readiness_cards_missing", *added, 1), QStringLiteral("Need 1 more matching card, or set card proofs to 0."));
        QVERIFY(L10n::isTextOf(u"start_study", QStringLiteral("Komenci")));
    }

    void languageIdentity()
    {
        QCOMPARE(rawValue(AppLanguage::english), QStringLiteral("en"));
        QCOMPARE(rawValue(AppLanguage::russian), QStringLiteral("ru"));
        QCOMPARE(appLanguageFromRawValue(u"ru"), std::optional(AppLanguage::russian));
        QCOMPARE(appLanguageFromRawValue(u"en"), std::optional(AppLanguage::english));
        QCOMPARE(appLanguageFromRawValue(u"RU"), std::nullopt);
        QCOMPARE(appLanguageFromRawValue(u"de"), std::nullopt);
        QCOMPARE(pickerLabel(AppLanguage::english), QStringLiteral("ENG"));
        QCOMPARE(pickerLabel(AppLanguage::russian), QStringLiteral("RUS"));
    }
};

QTEST_GUILESS_MAIN(LocalizationTest)
#include "tst_localization.moc"
