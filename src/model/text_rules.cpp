#include "text_rules.h"

#include <QSet>

namespace studymoat {

bool isEditorLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029;
}

QStringList removingDuplicates(const QStringList &texts)
{
    QStringList result;
    result.reserve(texts.size());
    QSet<QString> seen;
    seen.reserve(texts.size());
    for (const QString &text : texts) {
        if (!seen.contains(text)) {
            seen.insert(text);
            result.append(text);
        }
    }
    return result;
}

QStringList parseEditorLines(const QString &text)
{
    QStringList pieces;
    qsizetype start = 0;
    const qsizetype length = text.size();
    for (qsizetype i = 0; i <= length; ++i) {
        if (i == length || isEditorLineBreak(text.at(i))) {
            const QString piece = text.sliced(start, i - start).trimmed();
            if (!piece.isEmpty())
                pieces.append(piece);
            start = i + 1;
        }
    }
    return removingDuplicates(pieces);
}

} // namespace studymoat
