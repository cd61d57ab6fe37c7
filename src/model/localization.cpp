#include "localization.h"

#include "json_io.h"

#include <QFile>
#include <QHash>
#include <QJsonObject>
#include <QMutex>

#include <cstdlib>
#include <deque>

namespace studymoat {

namespace {

// How a language tells its counts apart: English says "1 day, 2 days"; the East Slavic languages
// "1 день, 2 дня, 5 дней, 21 день".
enum class PluralRule { oneOther, oneFewMany, otherOnly };

std::optional<PluralRule> pluralRuleNamed(QStringView name)
{
    if (name == u"one-other")
        return PluralRule::oneOther;
    if (name == u"one-few-many")
        return PluralRule::oneFewMany;
    if (name == u"other")
        return PluralRule::otherOnly;
    return std::nullopt;
}

QStringList formsOf(PluralRule rule)
{
    switch (rule) {
    case PluralRule::oneOther: return {QStringLiteral("one"), QStringLiteral("other")};
    case PluralRule::oneFewMany: return {QStringLiteral("one"), QStringLiteral("few"), QStringLiteral("many")};
    case PluralRule::otherOnly: return {QStringLiteral("other")};
    }
    return {};
}

QString formFor(PluralRule rule, qint64 count)
{
    const quint64 n = count < 0 ? 0 - quint64(count) : quint64(count);
    switch (rule) {
    case PluralRule::oneOther:
        return n == 1 ? QStringLiteral("one") : QStringLiteral("other");
    case PluralRule::oneFewMany:
        if (n % 10 == 1 && n % 100 != 11)
            return QStringLiteral("one");
        if (n % 10 >= 2 && n % 10 <= 4 && (n % 100 < 12 || n % 100 > 14))
            return QStringLiteral("few");
        return QStringLiteral("many");
    case PluralRule::otherOnly:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

// One key's text, or its plural forms by form name.
struct Entry
{
    QString text;
    QHash<QString, QString> forms;

    const QString &pick(const QString &form) const
    {
        if (forms.isEmpty())
            return text;
        const auto found = forms.constFind(form);
        return found != forms.cend() ? *found : text;
    }
};

struct Catalogue
{
    QString code;
    QString label;
    QLocale locale;
    PluralRule rule = PluralRule::oneOther;
    QStringList keys; // sorted; the lookup's views point into these
    QHash<QStringView, Entry> entries;
};

std::optional<Catalogue> readCatalogue(const QByteArray &json, QString *error)
{
    const auto fail = [error](const QString &why) -> std::optional<Catalogue> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const std::optional<QJsonDocument> document = parseStoredJson(json);
    if (!document || !document->isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject root = document->object();
    Catalogue catalogue;
    catalogue.code = root.value(QLatin1StringView("language")).toString();
    catalogue.label = root.value(QLatin1StringView("label")).toString();
    const QString locale = root.value(QLatin1StringView("locale")).toString();
    const std::optional<PluralRule> rule = pluralRuleNamed(root.value(QLatin1StringView("plurals")).toString());
    if (catalogue.code.isEmpty() || catalogue.label.isEmpty() || locale.isEmpty())
        return fail(QStringLiteral("a catalogue needs a \"language\", a \"label\" and a \"locale\""));
    if (!rule)
        return fail(QStringLiteral("\"plurals\" must be \"one-other\", \"one-few-many\" or \"other\""));
    catalogue.locale = QLocale(locale);
    catalogue.rule = *rule;
    const QJsonValue texts = root.value(QLatin1StringView("texts"));
    if (!texts.isObject())
        return fail(QStringLiteral("\"texts\" must be an object"));
    const QJsonObject textObject = texts.toObject();
    const QStringList forms = formsOf(*rule);
    catalogue.keys = textObject.keys();
    catalogue.entries.reserve(catalogue.keys.size());
    for (const QString &key : std::as_const(catalogue.keys)) {
        const QJsonValue value = textObject.value(key);
        Entry entry;
        if (value.isString()) {
            entry.text = value.toString();
        } else if (value.isObject()) {
            const QJsonObject object = value.toObject();
            for (auto form = object.constBegin(); form != object.constEnd(); ++form) {
                if (!form.value().isString())
                    return fail(QStringLiteral("the forms of \"%1\" must be texts").arg(key));
                entry.forms.insert(form.key(), form.value().toString());
            }
            for (const QString &form : forms) {
                if (!entry.forms.contains(form))
                    return fail(QStringLiteral("\"%1\" lacks its \"%2\" form").arg(key, form));
            }
            // The form of many counts stands in wherever one is missing.
            entry.text = entry.forms.value(forms.last());
        } else {
            return fail(QStringLiteral("\"%1\" must be a text or an object of plural forms").arg(key));
        }
        catalogue.entries.insert(QStringView(key), std::move(entry));
    }
    return catalogue;
}

// The languages by value: the built-in catalogues first, in the switch's order, then any added.
class Catalogues
{
public:
    static Catalogues &instance()
    {
        static Catalogues catalogues;
        return catalogues;
    }

    const Catalogue *find(AppLanguage language) const
    {
        const auto index = std::size_t(language);
        return index < m_count ? &m_catalogues[index] : nullptr;
    }
    const Catalogue &english() const { return m_catalogues.front(); }
    std::size_t count() const { return m_count; }

    std::optional<AppLanguage> add(Catalogue catalogue, QString *error)
    {
        const QMutexLocker lock(&m_adding);
        for (std::size_t i = 0; i < m_count; ++i) {
            if (m_catalogues[i].code == catalogue.code) {
                if (error)
                    *error = QStringLiteral("the language \"%1\" is there already").arg(catalogue.code);
                return std::nullopt;
            }
        }
        // A deque keeps the catalogues already handed out where they are.
        m_catalogues.push_back(std::move(catalogue));
        return AppLanguage(int(m_count++));
    }

private:
    Catalogues()
    {
        // The switch's order; adding a language is adding its catalogue file and its code here.
        for (const char *code : {"en", "ru"}) {
            QFile file(QStringLiteral(":/studymoat/texts/%1.json").arg(QLatin1StringView(code)));
            QString error;
            std::optional<Catalogue> catalogue = file.open(QIODevice::ReadOnly) ? readCatalogue(file.readAll(), &error) : std::nullopt;
            if (!catalogue)
                qFatal("The built-in texts %s cannot be read: %s", code, qPrintable(error));
            m_catalogues.push_back(std::move(*catalogue));
        }
        m_count = m_catalogues.size();
    }

    std::deque<Catalogue> m_catalogues;
    std::size_t m_count = 0;
    QMutex m_adding;
};

const Catalogue &catalogueOf(AppLanguage language)
{
    const Catalogues &catalogues = Catalogues::instance();
    const Catalogue *catalogue = catalogues.find(language);
    return catalogue ? *catalogue : catalogues.english();
}

// The entry of `key` in the language, or in English where that catalogue lacks it, with the
// catalogue it came from.
std::pair<const Entry *, const Catalogue *> entryOf(QStringView key, AppLanguage language)
{
    const Catalogue &catalogue = catalogueOf(language);
    if (const auto found = catalogue.entries.constFind(key); found != catalogue.entries.cend())
        return {&*found, &catalogue};
    const Catalogue &english = Catalogues::instance().english();
    if (const auto found = english.entries.constFind(key); found != english.entries.cend())
        return {&*found, &english};
    return {nullptr, nullptr};
}

QString fill(const QString &pattern, std::initializer_list<QStringView> arguments, std::optional<qint64> count)
{
    if (!pattern.contains(u'%'))
        return pattern;
    QString result;
    result.reserve(pattern.size() + 16);
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'%' && i + 1 < pattern.size()) {
            const QChar next = pattern.at(i + 1);
            if (next == u'n' && count) {
                result += QString::number(*count);
                ++i;
                continue;
            }
            const int index = next.unicode() - u'1';
            if (index >= 0 && index < 9 && std::size_t(index) < arguments.size()) {
                result += *(arguments.begin() + index);
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

} // namespace

QString rawValue(AppLanguage language)
{
    return catalogueOf(language).code;
}

std::optional<AppLanguage> appLanguageFromRawValue(QStringView raw)
{
    const Catalogues &catalogues = Catalogues::instance();
    for (std::size_t i = 0; i < catalogues.count(); ++i) {
        if (catalogues.find(AppLanguage(int(i)))->code == raw)
            return AppLanguage(int(i));
    }
    return std::nullopt;
}

QString pickerLabel(AppLanguage language)
{
    return catalogueOf(language).label;
}

QList<AppLanguage> availableLanguages()
{
    QList<AppLanguage> languages;
    for (std::size_t i = 0; i < Catalogues::instance().count(); ++i)
        languages.append(AppLanguage(int(i)));
    return languages;
}

QLocale localeOf(AppLanguage language)
{
    return catalogueOf(language).locale;
}

namespace L10n {

QString t(QStringView key, AppLanguage language)
{
    const auto [entry, catalogue] = entryOf(key, language);
    return entry ? entry->text : key.toString();
}

QString format(QStringView key, AppLanguage language, std::initializer_list<QStringView> arguments)
{
    return fill(t(key, language), arguments, std::nullopt);
}

QString plural(QStringView key, AppLanguage language, qint64 count, std::initializer_list<QStringView> arguments)
{
    const auto [entry, catalogue] = entryOf(key, language);
    if (!entry)
        return key.toString();
    return fill(entry->pick(formFor(catalogue->rule, count)), arguments, count);
}

QString withMessage(QStringView key, AppLanguage language, const QString &message)
{
    return t(key, language) + QStringLiteral(": ") + message;
}

bool isTextOf(QStringView key, const QString &text)
{
    const Catalogues &catalogues = Catalogues::instance();
    for (std::size_t i = 0; i < catalogues.count(); ++i) {
        if (text == t(key, AppLanguage(int(i))))
            return true;
    }
    return false;
}

QStringList keys(AppLanguage language)
{
    return catalogueOf(language).keys;
}

QStringList pluralForms(AppLanguage language)
{
    return formsOf(catalogueOf(language).rule);
}

QString pluralForm(AppLanguage language, qint64 count)
{
    return formFor(catalogueOf(language).rule, count);
}

std::optional<AppLanguage> addCatalogue(const QByteArray &json, QString *error)
{
    std::optional<Catalogue> catalogue = readCatalogue(json, error);
    if (!catalogue)
        return std::nullopt;
    return Catalogues::instance().add(std::move(*catalogue), error);
}

} // namespace L10n
} // namespace studymoat
