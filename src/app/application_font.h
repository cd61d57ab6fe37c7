#pragma once

namespace studymoat {

// Where the desktop names no font of its own, the application's default family is an alias
// ("Sans Serif") that Qt resolves for every size and weight of text twice over: it loads a font
// under the alias and then again under the family the alias stands for, on the interface's thread
// and once more on the thread that draws it. This names that family in the first place; the
// letters are the same ones. A default that already names a family is left as it is, and so keeps
// following the desktop's changes. Returns whether the default changed. Call once, after the
// application object exists.
bool nameTheDefaultFontFamily();

} // namespace studymoat
