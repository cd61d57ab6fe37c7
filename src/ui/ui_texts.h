#pragma once

#include "localization.h"

#include <QQmlPropertyMap>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

namespace studymoat {
class SettingsState;
}

namespace studymoat::qml {

// The interface texts in the current language, one property per key: a view binds
// `Texts.start_study`, and every such binding follows a switch of the language at once. The
// language is the controller's, which the shell (and the interface tests) hand over with follow().
class UiTexts : public QQmlPropertyMap
{
    Q_OBJECT
    QML_NAMED_ELEMENT(Texts)
    QML_SINGLETON
    Q_PROPERTY(int language READ language NOTIFY languageChanged)
    // Every language, in the language switch's order.
    Q_PROPERTY(QVariantList languages READ languages CONSTANT)

public:
    explicit UiTexts(QObject *parent = nullptr);
    ~UiTexts() override;

    // From now on every engine's texts are in the language of `settings`.
    static void follow(SettingsState *settings);

    int language() const { return int(m_language); }
    QVariantList languages() const;
    // The label of a language in the language switch ("ENG", "RUS").
    Q_INVOKABLE QString pickerLabel(int language) const;

signals:
    void languageChanged();

private:
    void show(AppLanguage language);

    AppLanguage m_language = AppLanguage::english;
    bool m_filled = false;
};

} // namespace studymoat::qml
