#pragma once

#include "config/TextTable.h"
#include "events/EventCenter.h"
#include "library/RecordLibrary.h"
#include "library/WelcomeView.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class PlaybackBar;
class RecordCardDelegate;
class QFileSystemWatcher;
class QLineEdit;
class QTimer;
class QListView;

class RecordListModel;

// The main window's content: the list of recordings as cards, newest first, or the welcome view
// while there is none. Owns the library, loads it on a thread of its own, takes in new recordings,
// and carries out delete and remark requests with window-modal dialogs.
class LibraryView : public QWidget {
  Q_OBJECT
public:
  struct Services {
    MainQueue* mainQueue = nullptr;          // default: Platform::mainQueue()
    std::function<std::string()> recordPath; // default: the settings' recordings folder
    std::function<void()> connectSkype;      // default: SkypeObject::SkypeManager().connect()
    WelcomeView::SkypeLink skypeLink;        // default: WelcomeView::SkypeLink::shared()
    // How long the folder must be quiet before it is read again: a save writes, then renames.
    int rescanDelayMs = 200;
  };

  explicit LibraryView(QWidget* parent = nullptr);
  LibraryView(Services services, QWidget* parent = nullptr);
  ~LibraryView() override;

  static const std::vector<LocalizedText>& texts();
  std::optional<std::string> getLText(const std::string& key) const { return m_lang.getLText(key); }

  // Event observers' work.
  void onSaveRecordResult(const EventPayload& payload);
  void onDoDeleteRecord(const EventPayload& payload);
  void onDoEditRecordMark(const EventPayload& payload);
  // The record a delete or remark request names, or nothing when it cannot be served now.
  RecordPtr requestedRecord(const EventPayload& payload);
  void onLoadRecordCompleted(const EventPayload& payload);
  void onRecordColorChanged(const EventPayload& payload);
  void onRecordPathChanged(const EventPayload& payload);

  // Plays the recording at path in the window's player, or pauses or resumes it when it is the one
  // playing.
  void playRecording(const QString& path);
  PlaybackBar* playbackBar() const { return m_playbackBar; }

  RecordLibrary& library() { return *m_library; }
  QListView* tableView() const { return m_tableView; }
  RecordListModel* model() const { return m_model; }
  RecordCardDelegate* cardView() const { return m_cardView; }
  // The empty-list row's view while the library is empty.
  WelcomeView* welcomeView() const { return m_welcomeView; }
  // The open delete or remark dialog, if any.
  QMessageBox* openDialog() const { return m_dialog; }
  QLineEdit* remarkField() const { return m_remarkField; }
  std::int64_t willDeleteIndex() const { return m_willDeleteIndex; }

  // The folder and files the list follows.
  QFileSystemWatcher* folderWatcher() const { return m_folderWatcher; }

  static QString formatLongDoubleDate(const ExtendedFloat& date);
  static QString formatDurationTime(std::int64_t seconds);

private:
  void viewDidLoad();
  void applyBackground();
  void tableViewSelectionDidChange();
  void rebuildWelcomeRow();
  QMessageBox* makeAlert(const std::string& messageKey, const char* iconName, bool withCancel = true);
  // Tells the user that a remark or flag did not reach the file at path.
  void showWriteFailure(const QString& path);
  void finishRemarkDialog(bool confirmed, const std::string& path);
  // The delete question's text for the record: its partner and date in the message of key.
  QString deleteQuestion(const std::string& key, const RecordInfo& record) const;
  void deleteConfirmed(const std::string& path, const QString& question);
  void askToDeletePermanently(const std::string& path, const QString& question);
  // Watches the listed folder and the listed files, and nothing else.
  void followListedFiles();

  Services m_services;
  TextTable m_lang;
  std::unique_ptr<RecordLibrary> m_library;
  QListView* m_tableView = nullptr;
  RecordListModel* m_model = nullptr;
  RecordCardDelegate* m_cardView = nullptr;
  PlaybackBar* m_playbackBar = nullptr;
  QPointer<WelcomeView> m_welcomeView;
  QLineEdit* m_remarkField = nullptr;
  QPointer<QMessageBox> m_dialog;
  std::int64_t m_willDeleteIndex = -1;
  std::string m_originalRemark;
  QFileSystemWatcher* m_folderWatcher = nullptr;
  QTimer* m_rescanTimer = nullptr;
  EventObserverBag m_observers;
};
