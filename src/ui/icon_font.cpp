/*
 * Loads the bundled icon font once and keeps the family name found in it, empty if loading fails.
 */
#include "icon_font.h"

#include <QFontDatabase>

namespace studymoat::qml {

QString iconFontFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/studymoat/fonts/StudymoatIcons.ttf"));
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

} // namespace studymoat::qml
