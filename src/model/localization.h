#pragma once

#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace studymoat {
Q_NAMESPACE

// The interface languages, in the order the pickers show them.
enum class AppLanguage { english, russian };
Q_ENUM_NS(AppLanguage)

// "en" / "ru": the identity of a language wherever it is stored.
QString rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRawValue(QStringView raw);
// "ENG" / "RUS" for the two-segment pickers.
QString pickerLabel(AppLanguage language);

// Picks the text of the current language among a pair written out where a text is built from values.
inline QString choose(AppLanguage language, const QString &english, const QString &russian)
{
    return language == AppLanguage::russian ? russian : english;
}

namespace L10n {
// The fixed interface text of `key`; the key itself when the table lacks it.
QString t(QStringView key, AppLanguage language);
// The text of `key` followed by ": " and a message from elsewhere (a failure's own words), which
// stays as it is in every language.
QString withMessage(QStringView key, AppLanguage language, const QString &message);
// Whether `text` is the text of `key` in one of the languages.
bool isTextOf(QStringView key, const QString &text);
// Number of keys in the table.
qsizetype tableSize();
} // namespace L10n

} // namespace studymoat
