#pragma once

#include "config/TextTable.h"
#include "events/EventCenter.h"
#include "skype/AttachStatus.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QPushButton;

// The empty-list row: one line of large text that follows the client link's attach state, a button
// that starts the client while it does not run and, once attached, a button that places a test
// call. Shown across the list while the library holds no recording.
class WelcomeView : public QWidget {
  Q_OBJECT
public:
  // What the view asks of the client link.
  struct SkypeLink {
    std::function<AttachStatus()> attachedSkype;
    std::function<bool()> skypeIsRunning;
    // The process's link (SkypeObject::SkypeManager()).
    static SkypeLink shared();
  };

  static constexpr int kButtonWidth = 200;
  static constexpr int kButtonHeight = 40;
  static constexpr int kTextTop = 180;
  static constexpr int kTextSize = 30; // "Times", in logical pixels (the view's units)
  static constexpr int kButtonLeftOfCenter = 80;
  static constexpr int kButtonBelowMiddle = 60;

  // size: the list's width and height, each cut to a whole number.
  WelcomeView(const QSize& size, SkypeLink link, QWidget* parent = nullptr);
  ~WelcomeView() override;

  static const std::vector<LocalizedText>& texts();
  std::optional<std::string> getLText(const std::string& key) const { return m_lang.getLText(key); }

  // Stores the payload's "attachstatus" and redraws at once (on the main thread).
  void onAttachSkypeStatus(const EventPayload& payload);
  void onCallEcho123ButtonClick();
  void onRunSkypeButtonClick();

  std::optional<AttachStatus> attachSkypeStatus() const { return m_attachSkypeStatus; }
  // The line now shown; empty before any has been chosen.
  QString welcomeText() const;
  QPushButton* callEcho123Button() const { return m_callEcho123Button; }
  QPushButton* runSkypeButton() const { return m_runSkypeButton; }

  // Chooses the text and places the buttons for the current state and size.
  void layoutForState();

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void initButton();
  void setAttachStatus(std::optional<AttachStatus> status);

  TextTable m_lang;
  SkypeLink m_link;
  QPushButton* m_callEcho123Button = nullptr;
  QPushButton* m_runSkypeButton = nullptr;
  std::optional<AttachStatus> m_attachSkypeStatus = AttachStatus::NotAttached;
  std::string m_welcomeTextKey; // empty: no text chosen yet
  EventObserver m_attachObserver;
};
