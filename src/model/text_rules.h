#pragma once

#include <QString>
#include <QStringList>

namespace studymoat {

// The white space of every trim and split in the program: tab, line feed, vertical tab, form feed,
// carriage return, next line (U+0085) and every Unicode space, line or paragraph separator.
// QChar::isSpace() is exactly this set, so QString::trimmed() applies the same rule.
inline bool isStudyWhiteSpace(QChar c) { return c.isSpace(); }

// The characters that end a line in a list editor; each one is a separator of its own.
bool isEditorLineBreak(QChar c);

// Keeps the first occurrence of every text, in order; texts are compared exactly.
QStringList removingDuplicates(const QStringList &texts);

// Turns the text of a one-item-per-line editor into a list: split at every line break, trim each
// piece, drop the empty ones, remove duplicates.
QStringList parseEditorLines(const QString &text);

} // namespace studymoat
