#include "ui_texts.h"

namespace studymoat::qml {

QString UiTexts::t(const QString &key, AppLanguage language) const
{
    return L10n::t(key, language);
}

QString UiTexts::pickerLabel(AppLanguage language) const
{
    return studymoat::pickerLabel(language);
}

} // namespace studymoat::qml
