#pragma once

#include <QString>

// Labels and tooltips show a text that looks like markup as markup. Names, moods and paths come
// from other people and programs, so "<b>Anna</b>" or "<img src=…>" must show as typed.
namespace PlainText {
QString toolTip(const QString& text);
} // namespace PlainText
