#include "config/TextTable.h"

#include "config/ConfigObject.h"

void TextTable::applyTexts(const std::vector<LocalizedText>& texts, const std::string& applang) {
  const bool chinese = applang == "cz";
  m_lang.clear();
  for (const auto& entry : texts)
    m_lang[entry.key] = chinese ? entry.chinese : entry.english;
}

void TextTable::applyTexts(const std::vector<LocalizedText>& texts) {
  applyTexts(texts, ConfigObject::shareObj().applang());
}

std::optional<std::string> TextTable::getLText(const std::string& key) const {
  auto it = m_lang.find(key);
  if (it == m_lang.end())
    return std::nullopt;
  return it->second;
}

std::string TextTable::text(const std::string& key) const {
  return getLText(key).value_or(std::string());
}
