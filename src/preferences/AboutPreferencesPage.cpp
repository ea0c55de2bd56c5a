#include "preferences/AboutPreferencesPage.h"

#include "config/ConfigObject.h"
#include "util/UtilsObject.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kPageWidth = 520;
constexpr int kPageHeight = 240;
constexpr const char* kNoticeYear = "2025";

std::string withoutScheme(std::string host) {
  const auto scheme = host.find("://");
  return scheme == std::string::npos ? host : host.substr(scheme + 3);
}

} // namespace

AboutPreferencesPage::AboutPreferencesPage(ConfigObject& config, QWidget* parent)
    : QWidget(parent), m_config(config), m_appTitle(new QLabel(this)), m_version(new QLabel(this)),
      m_copywrite(new QLabel(this)), m_visitWebButton(new QPushButton(this)) {
  setObjectName(QStringLiteral("aboutPage"));
  setFixedSize(kPageWidth, kPageHeight);
  QFont titleFont = m_appTitle->font();
  titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
  titleFont.setBold(true);
  m_appTitle->setFont(titleFont);
  for (QLabel* label : {m_appTitle, m_version, m_copywrite})
    label->setAlignment(Qt::AlignHCenter);
  m_copywrite->setWordWrap(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 28, 24, 24);
  layout->addWidget(m_appTitle);
  layout->addSpacing(8);
  layout->addWidget(m_version);
  layout->addStretch(1);
  layout->addWidget(m_copywrite);
  layout->addSpacing(12);
  layout->addWidget(m_visitWebButton, 0, Qt::AlignHCenter);

  // viewDidLoad
  applyTexts();
  applyControlTexts();
  connect(m_visitWebButton, &QPushButton::clicked, this, [this] { doVisitButtonClick(); });
}

std::string AboutPreferencesPage::noticeLine(const std::string& applang) {
  const std::string site = withoutScheme(UtilsObject::webHost());
  if (applang == "cz")
    return std::string("版权所有 © ") + kNoticeYear + " Orvane 保留所有权利 " + site;
  return std::string("Copyright © ") + kNoticeYear + " Orvane. All rights reserved. " + site;
}

void AboutPreferencesPage::applyTexts() {
  const std::string applang = m_config.applang();
  const std::string englishVersion = "Version: " + UtilsObject::getAppVersion();
  const std::string chineseVersion = "版本:" + UtilsObject::getAppVersion();
  const std::string notice = noticeLine(applang);
  m_lang.applyTexts({{"_title", "Orvane Recorder for Linux", "Orvane Recorder Linux 版"},
                     {"version", englishVersion.c_str(), chineseVersion.c_str()},
                     {"copywrite", notice.c_str(), notice.c_str()},
                     {"visitweb", "Web home", "访问网站"}},
                    applang);
}

void AboutPreferencesPage::applyControlTexts() {
  m_appTitle->setText(QString::fromStdString(m_lang.text("_title")));
  m_version->setText(QString::fromStdString(m_lang.text("version")));
  m_copywrite->setText(QString::fromStdString(m_lang.text("copywrite")));
  m_visitWebButton->setText(QString::fromStdString(m_lang.text("visitweb")));
}

void AboutPreferencesPage::doVisitButtonClick() {
  UtilsObject::openHomeURL();
}
