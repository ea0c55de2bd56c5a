/*
 * Escapes text that Qt would render as rich text, and leaves other text as it is.
 */
#include "library/PlainText.h"

#include <QTextDocument>

QString PlainText::shownAsTyped(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}
