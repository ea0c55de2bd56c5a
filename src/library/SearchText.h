#pragma once

#include <QString>

// The form texts are compared in when the list is searched: canonical decomposition with the
// combining marks dropped, then case folding, so "Zoë", "ZOE" and "zoe" meet. Chinese and other
// scripts without marks stay as typed.
class SearchText {
public:
  static QString fold(const QString& text);
};
