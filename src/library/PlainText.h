#pragma once

#include <QString>

// Tooltips and the texts of message boxes show a text that looks like markup as markup. Names,
// moods and paths come from other people and programs, so "<b>Anna</b>" or "<img src=…>" must
// show as typed.
namespace PlainText {
// The text for such a place: unchanged when it cannot be taken for markup, else as markup that
// shows it.
QString shownAsTyped(const QString& text);
} // namespace PlainText
