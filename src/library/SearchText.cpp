#include "library/SearchText.h"

QString SearchText::fold(const QString& text) {
  // Compatibility decomposition also turns full-width letters and ligatures into plain ones.
  const QString decomposed = text.normalized(QString::NormalizationForm_KD);
  QString folded;
  folded.reserve(decomposed.size());
  for (const QChar c : decomposed) {
    const QChar::Category category = c.category();
    if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
        category == QChar::Mark_Enclosing)
      continue;
    folded.append(c);
  }
  return folded.toCaseFolded();
}
