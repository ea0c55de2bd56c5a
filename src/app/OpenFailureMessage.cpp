#include "app/OpenFailureMessage.h"

#include "config/TextTable.h"

#include <QMessageBox>

namespace OpenFailureMessage {

namespace {
const std::vector<LocalizedText> kTexts = {
    {"open_failed_title", "Cannot open", "无法打开"},
    {"open_failed_text", "No application on this desktop could open:\n%1",
     "此桌面上没有可以打开以下内容的应用程序：\n%1"},
};
} // namespace

QMessageBox* show(QWidget* parent, const QString& target, const std::string& applang) {
  TextTable texts;
  texts.applyTexts(kTexts, applang);
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromStdString(texts.text("open_failed_title")),
                              QString::fromStdString(texts.text("open_failed_text")).arg(target),
                              QMessageBox::Ok, parent);
  box->setObjectName(QStringLiteral("openFailedMessage"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  return box;
}

} // namespace OpenFailureMessage
