#include "localization.h"

#include <QHash>

namespace studymoat {

QString rawValue(AppLanguage language)
{
    return language == AppLanguage::russian ? QStringLiteral("ru") : QStringLiteral("en");
}

std::optional<AppLanguage> appLanguageFromRawValue(QStringView raw)
{
    if (raw == u"en")
        return AppLanguage::english;
    if (raw == u"ru")
        return AppLanguage::russian;
    return std::nullopt;
}

QString pickerLabel(AppLanguage language)
{
    return language == AppLanguage::russian ? QStringLiteral("RUS") : QStringLiteral("ENG");
}

namespace L10n {

namespace {

struct Row
{
    const char16_t *key;
    const char16_t *english;
    const char16_t *russian;
};

constexpr Row rows[] = {
#include "localization_table.inc"
};

struct Texts
{
    QString english;
    QString russian;
};

const QHash<QStringView, Texts> &table()
{
    static const QHash<QStringView, Texts> built = [] {
        QHash<QStringView, Texts> hash;
        hash.reserve(std::size(rows));
        for (const Row &row : rows)
            hash.insert(QStringView(row.key), Texts{QString::fromUtf16(row.english), QString::fromUtf16(row.russian)});
        return hash;
    }();
    return built;
}

} // namespace

QString t(QStringView key, AppLanguage language)
{
    const auto &entries = table();
    const auto found = entries.constFind(key);
    if (found == entries.cend())
        return key.toString();
    const QString &text = language == AppLanguage::russian ? found->russian : found->english;
    // Every row has both texts; the English one stands in should a Russian one ever be missing.
    return text.isEmpty() ? found->english : text;
}

QString withMessage(QStringView key, AppLanguage language, const QString &message)
{
    return t(key, language) + QStringLiteral(": ") + message;
}

bool isTextOf(QStringView key, const QString &text)
{
    return text == t(key, AppLanguage::english) || text == t(key, AppLanguage::russian);
}

qsizetype tableSize() { return table().size(); }

} // namespace L10n
} // namespace studymoat
