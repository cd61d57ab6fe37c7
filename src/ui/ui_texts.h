#pragma once

#include "localization.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace studymoat::qml {

// The fixed labels of the interface, looked up in the text table. Views pass the controller's
// language, so every label binding follows a switch of the language at once.
class UiTexts : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString t(const QString &key, studymoat::AppLanguage language) const;
    // The label of a language in the language switch ("ENG", "RUS").
    Q_INVOKABLE QString pickerLabel(studymoat::AppLanguage language) const;
};

} // namespace studymoat::qml
