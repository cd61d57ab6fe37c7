#pragma once

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <optional>

namespace studymoat {
Q_NAMESPACE

// The interface languages, in the order the language switch shows them. Each is a catalogue of
// texts (texts/<code>.json, built into the program); a catalogue added at run time takes the next
// value after the built-in ones.
enum class AppLanguage { english, russian };
Q_ENUM_NS(AppLanguage)

// The code of a language ("en", "ru"): its identity wherever it is stored.
QString rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRawValue(QStringView raw);
// "ENG" / "RUS" for the segmented pickers.
QString pickerLabel(AppLanguage language);
// Every language, in the switch's order.
QList<AppLanguage> availableLanguages();
// The conventions of a language's dates and day names.
QLocale localeOf(AppLanguage language);

namespace L10n {
// The text of `key`; the English one where the language's catalogue lacks it, and the key itself
// where no catalogue has it.
QString t(QStringView key, AppLanguage language);
// The text of `key` with %1, %2, … replaced by `arguments` in one pass: an argument that holds
// "%1" itself stays as it is.
QString format(QStringView key, AppLanguage language, std::initializer_list<QStringView> arguments);
// The form of `key` that the language's plural rule picks for `count`, with %n replaced by the count
// and %1, %2, … by `arguments`. A key with one text has it for every count.
QString plural(QStringView key, AppLanguage language, qint64 count, std::initializer_list<QStringView> arguments = {});
// The text of `key` followed by ": " and a message from elsewhere (a failure's own words), which
// stays as it is in every language.
QString withMessage(QStringView key, AppLanguage language, const QString &message);
// Whether `text` is the text of `key` in one of the languages.
bool isTextOf(QStringView key, const QString &text);
// Every key of a language's catalogue, and its plain text (for a key with plural forms, the form
// of many).
QStringList keys(AppLanguage language);

// The plural forms a rule tells apart, in their usual order.
QStringList pluralForms(AppLanguage language);
// The form `count` takes in `language` ("one", "few", "many", "other").
QString pluralForm(AppLanguage language, qint64 count);

// Adds a language from a catalogue file's bytes, after the ones there are; its code must be new.
// Answers the new language, or nothing with the reason in `error`.
std::optional<AppLanguage> addCatalogue(const QByteArray &json, QString *error = nullptr);
} // namespace L10n

} // namespace studymoat
