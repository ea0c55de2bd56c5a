#pragma once

#include "config/TextTable.h"
#include "events/EventCenter.h"
#include "library/LiveRecording.h"
#include "library/RecordLibrary.h"
#include "library/WelcomeView.h"

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class FolderWatcher;
class PlaybackBar;
class RecordCardDelegate;
class RecordFilterModel;
class QComboBox;
class QLineEdit;
class QTimer;
class QListView;
class QKeyEvent;
class QVBoxLayout;

class RecordListModel;

// The main window's content: a search field and the order of the list above the list of
// recordings as cards, newest first, or the welcome view while there is none. Owns the library,
// loads it on a thread of its own, takes in new recordings, and carries out delete and remark
// requests with window-modal dialogs. Every card action is also on the keyboard (Delete, Enter or
// Space, F2, the menu key) and in the card's context menu. A recording in progress shows on top as a
// card of its own, with its partner and running duration, until its finished file takes its place. Delete and
// remark requests name a record by its library position (EventKey::Index), whatever the list shows.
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
    // Monotonic milliseconds, for the running duration of a recording. Default: the list's steady clock.
    std::function<std::int64_t()> nowMs;
    // The partner of a client's call, which the client tells after the recording started. Default:
    // the call manager's call.
    std::function<std::string(std::uint64_t callId)> callPartner;
  };

  explicit LibraryView(QWidget* parent = nullptr);
  LibraryView(Services services, QWidget* parent = nullptr);
  ~LibraryView() override;

  static const std::vector<LocalizedText>& texts();
  std::optional<std::string> getLText(const std::string& key) const { return m_lang.getLText(key); }

  // Plays the recording of the file at path in the window's player (the play button, Enter or Space,
  // the context menu), or pauses or resumes it when it is the one loaded.
  void playRecording(const QString& path);
  // Opens the file with the desktop's default player.
  void openWithDefaultPlayer(const QString& path);

  // Event observers' work.
  void onSaveRecordResult(const EventPayload& payload);
  // A recording's start and stop: its card in progress on top of the list.
  void onStartRecord(const EventPayload& payload);
  void onStopRecord(const EventPayload& payload);
  void onDoDeleteRecord(const EventPayload& payload);
  void onDoEditRecordMark(const EventPayload& payload);
  // The record a delete or remark request names, or nothing when it cannot be served now.
  RecordPtr requestedRecord(const EventPayload& payload);
  void onLoadRecordCompleted(const EventPayload& payload);
  void onRecordColorChanged(const EventPayload& payload);
  void onRecordPathChanged(const EventPayload& payload);

  // Selects the card of the file at path and scrolls to it, clearing a search that hides it; false
  // when the list has no such card.
  bool showRecording(const QString& path);
  PlaybackBar* playbackBar() const { return m_playbackBar; }

  RecordLibrary& library() { return *m_library; }
  QListView* tableView() const { return m_tableView; }
  RecordListModel* model() const { return m_model; }
  // What the list shows: the records that match the search, in the chosen order.
  RecordFilterModel* filterModel() const { return m_filter; }
  QLineEdit* searchField() const { return m_searchField; }
  QComboBox* orderChoice() const { return m_orderChoice; }
  // The context menu of a card, while it is open.
  QMenu* cardMenu() const { return m_cardMenu; }
  // Opens the context menu of the card at index (of the list's model) at pos (viewport coordinates).
  QMenu* popUpCardMenu(const QModelIndex& index, const QPoint& pos);
  RecordCardDelegate* cardView() const { return m_cardView; }
  // The empty-list row's view while the library is empty.
  WelcomeView* welcomeView() const { return m_welcomeView; }
  // The open delete or remark dialog, if any.
  QMessageBox* openDialog() const { return m_dialog; }
  QLineEdit* remarkField() const { return m_remarkField; }
  std::int64_t willDeleteIndex() const { return m_willDeleteIndex; }

  // The folder and files the list follows.
  FolderWatcher* folderWatcher() const { return m_folderWatcher; }

  static QString formatLongDoubleDate(const ExtendedFloat& date);
  static QString formatDurationTime(std::int64_t seconds);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void viewDidLoad();
  void buildSearchBar(QVBoxLayout* layout);
  void onSearchTextChanged(const QString& text);
  // The keys of the list: true when the key was a card action.
  bool onListKey(const QKeyEvent& key);
  void requestForRecord(const char* eventName, const QModelIndex& index);
  void applyBackground();
  void tableViewSelectionDidChange();
  void rebuildWelcomeRow();
  // Playing a recording that was deleted, here or by another program, would go on from a file
  // that is gone: the bar closes with its card (removed alone, or missing from a reloaded list).
  void unloadPlayerOfReloadedList();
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
  RecordFilterModel* m_filter = nullptr;
  RecordCardDelegate* m_cardView = nullptr;
  PlaybackBar* m_playbackBar = nullptr;
  QWidget* m_searchBar = nullptr;
  QLineEdit* m_searchField = nullptr;
  QComboBox* m_orderChoice = nullptr;
  QPointer<QMenu> m_cardMenu;
  QPointer<WelcomeView> m_welcomeView;
  QLineEdit* m_remarkField = nullptr;
  QPointer<QMessageBox> m_dialog;
  std::int64_t m_willDeleteIndex = -1;
  std::string m_originalRemark;
  FolderWatcher* m_folderWatcher = nullptr;
  QTimer* m_rescanTimer = nullptr;
  QTimer* m_searchPreparation = nullptr;
  EventObserverBag m_observers;
};
