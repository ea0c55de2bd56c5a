#pragma once

#include "config/TextTable.h"

#include <QWidget>

class ConfigObject;
class QLabel;
class QPushButton;

// The about page: product title, version, notice line and the button to the maker's home page.
class AboutPreferencesPage : public QWidget {
  Q_OBJECT
public:
  explicit AboutPreferencesPage(ConfigObject& config, QWidget* parent = nullptr);

  void applyTexts();
  std::optional<std::string> getLText(const std::string& key) const { return m_lang.getLText(key); }
  void applyControlTexts();
  void doVisitButtonClick();

  // The notice line: a year and the maker's web address, in the language code's wording.
  static std::string noticeLine(const std::string& applang);

  QLabel* appTitle() const { return m_appTitle; }
  QLabel* version() const { return m_version; }
  QLabel* copywrite() const { return m_copywrite; }
  QPushButton* visitWebButton() const { return m_visitWebButton; }

private:
  ConfigObject& m_config;
  TextTable m_lang;
  QLabel* m_appTitle;
  QLabel* m_version;
  QLabel* m_copywrite;
  QPushButton* m_visitWebButton;
};
