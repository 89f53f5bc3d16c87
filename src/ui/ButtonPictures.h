#pragma once
// The 16 x 16 pictures of the two picture buttons, drawn by the program,
// each with a greyed image for the disabled state.

#include <QIcon>

namespace ui {

// Three small yellow folders joined by a branching line: a folder tree.
QIcon FolderTreeIcon();
// A red arrow pointing into a page of text.
QIcon ArrowIntoPageIcon();

}  // namespace ui
