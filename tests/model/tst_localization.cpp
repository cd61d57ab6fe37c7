#include "localization.h"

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

    void tableIsComplete()
    {
        QCOMPARE(L10n::tableSize(), 200);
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
