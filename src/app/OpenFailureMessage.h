#pragma once

#include <QString>

#include <string>

class QMessageBox;
class QWidget;

// Tells the user that nothing on the desktop could open a file or address (no file manager, player or
// browser is set up), instead of leaving the click without an answer.
namespace OpenFailureMessage {
// A window-modal message over parent that deletes itself when closed; applang "cz" selects Chinese.
QMessageBox* show(QWidget* parent, const QString& target, const std::string& applang);
} // namespace OpenFailureMessage
