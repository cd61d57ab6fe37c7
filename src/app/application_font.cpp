/*
 * Replaces the application font's family with the one Qt resolves it to; size, weight and the rest
 * of the font stay unchanged.
 */
#include "application_font.h"

#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>

namespace studymoat {

bool nameTheDefaultFontFamily()
{
    QFont font = QGuiApplication::font();
    const QString family = QFontInfo(font).family();
    if (family.isEmpty() || font.families().contains(family))
        return false;
    font.setFamilies({family});
    QGuiApplication::setFont(font);
    return true;
}

} // namespace studymoat
