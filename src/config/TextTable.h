#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

// One text of a screen in both interface languages.
struct LocalizedText {
  const char* key;
  const char* english;
  const char* chinese;
};

// A screen's texts in the process's language, filled once when the screen is created.
class TextTable {
public:
  // Language code "cz" selects Chinese; every other value English.
  void applyTexts(const std::vector<LocalizedText>& texts, const std::string& applang);
  // Fills from the process's settings language.
  void applyTexts(const std::vector<LocalizedText>& texts);
  // A key that is not in the table gives no text.
  std::optional<std::string> getLText(const std::string& key) const;
  // The text, or an empty one for an unknown key: for controls, which show nothing then.
  std::string text(const std::string& key) const;

private:
  std::map<std::string, std::string> m_lang;
};
