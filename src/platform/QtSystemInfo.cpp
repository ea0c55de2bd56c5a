/*
 * Answers system questions from the environment first and falls back to Qt when the environment
 * gives nothing.
 */
#include "platform/QtSystemInfo.h"

#include <QLocale>
#include <QStandardPaths>
#include <QSysInfo>

std::vector<std::string> QtSystemInfo::preferredLanguages() const {
  auto languages = languagesFromEnvironment();
  if (!languages.empty())
    return languages;
  // Each Qt UI language goes through appleLanguageTag, in the system's order.
  for (const QString& language : QLocale::system().uiLanguages())
    languages.push_back(appleLanguageTag(language.toStdString()));
  return languages;
}

std::string QtSystemInfo::osProductVersion() const {
  const std::string version = StdSystemInfo().osProductVersion();
  if (!version.empty())
    return version;
  return QSysInfo::productVersion().toStdString() + "\n";
}

std::string QtSystemInfo::documentsDirectory() const {
  QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  // Trailing slashes are removed but a lone "/" is kept: "/home/u/Documents/" becomes
  // "/home/u/Documents".
  while (documents.size() > 1 && documents.endsWith(QLatin1Char('/')))
    documents.chop(1);
  return documents.toStdString();
}
