#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace studymoat::qml {

// The family of the built-in icon set's font, which is added to the application's fonts on the first
// call. Qt answers a font added later by dropping every font it has loaded: each window then lays out
// all its texts again and loads their fonts once more on the thread that draws it. The program calls
// this before any text is shown; the interface asks again through IconFont.
QString iconFontFamily();

class IconFont : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString family READ family CONSTANT)

public:
    using QObject::QObject;

    QString family() const { return iconFontFamily(); }
};

} // namespace studymoat::qml
