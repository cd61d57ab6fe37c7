#include "ui_texts.h"

#include "settings_state.h"

#include <QPointer>

namespace studymoat::qml {

namespace {

// The settings the texts follow, and the texts of every engine that follow them.
struct Followers
{
    QPointer<SettingsState> settings;
    QList<UiTexts *> texts;
};

Followers &followers()
{
    static Followers instance;
    return instance;
}

} // namespace

UiTexts::UiTexts(QObject *parent) : QQmlPropertyMap(this, parent)
{
    Followers &all = followers();
    all.texts.append(this);
    show(all.settings ? all.settings->language() : AppLanguage::english);
    if (all.settings)
        connect(all.settings, &SettingsState::languageChanged, this, [this] { show(followers().settings->language()); });
}

UiTexts::~UiTexts()
{
    followers().texts.removeOne(this);
}

void UiTexts::follow(SettingsState *settings)
{
    Followers &all = followers();
    for (UiTexts *texts : std::as_const(all.texts)) {
        if (all.settings)
            disconnect(all.settings, nullptr, texts, nullptr);
    }
    all.settings = settings;
    if (!settings)
        return;
    for (UiTexts *texts : std::as_const(all.texts)) {
        connect(settings, &SettingsState::languageChanged, texts, [texts] { texts->show(followers().settings->language()); });
        texts->show(settings->language());
    }
}

void UiTexts::show(AppLanguage language)
{
    if (m_filled && language == m_language)
        return;
    QVariantHash texts;
    const QStringList keys = L10n::keys(AppLanguage::english);
    texts.reserve(keys.size());
    for (const QString &key : keys)
        texts.insert(key, L10n::t(key, language));
    insert(texts);
    m_filled = true;
    if (language != m_language) {
        m_language = language;
        emit languageChanged();
    }
}

QVariantList UiTexts::languages() const
{
    QVariantList values;
    for (const AppLanguage language : availableLanguages())
        values.append(int(language));
    return values;
}

QString UiTexts::pickerLabel(int language) const
{
    return studymoat::pickerLabel(AppLanguage(language));
}

} // namespace studymoat::qml
