/*
 * Builds and runs the recordings list window: a RecordLibrary feeds a RecordListModel, which a
 * RecordFilterModel searches and orders for a QListView whose cards RecordCardDelegate draws, with
 * a search bar above and a playback bar below. Recording, save, load, delete, remark, colour and
 * folder events arrive through the process-wide event centre, and most are handed to QueuedWork
 * with a copy of their payload. Delete and remark requests from the keyboard and the card menu are
 * posted as events and come back through these same observers. m_dialog holds the open dialog, and
 * while it is set no new delete or remark dialog opens. A folder watcher and a single-shot timer
 * start a rescan once outside changes stop.
 */
#include "library/LibraryView.h"

#include "config/ConfigObject.h"
#include "events/EventNames.h"
#include "library/NamedImage.h"
#include "library/PlainText.h"
#include "library/PlaybackBar.h"
#include "library/RecordCardDelegate.h"
#include "library/RecordDateText.h"
#include "library/RecordFilterModel.h"
#include "library/RecordFormat.h"
#include "library/RecordListModel.h"
#include "library/WindowColor.h"
#include "platform/FolderWatcher.h"
#include "platform/QueuedWork.h"
#include "recording/CallManager.h"
#include "skype/SkypeObject.h"
#include "util/Platform.h"
#include "util/Workspace.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// Each entry is a key with its English and Chinese text; m_lang.text(key) gives the text shown,
// and deleteQuestion fills %1 and %2 with QString::arg.
const std::vector<LocalizedText> kControllerTexts{
    {"pls_input_remark", "Memo", "请输入备注信息"},
    // %1 is the call partner, %2 the call's date and time.
    {"delete_confirm_txt", "Delete the recording with %1 of %2?", "要删除与 %1 的通话录音(%2)吗?"},
    {"delete_permanently_txt",
     "This desktop has no trash for the recording with %1 of %2. Delete it permanently? This cannot be "
     "undone.",
     "此桌面没有回收站,无法移入与 %1 的通话录音(%2)。要永久删除吗?此操作无法撤销。"},
    {"delete_failed", "The recording could not be deleted.", "无法删除此录音。"},
    {"OK", "OK", "确定"},
    {"Cancel", "Cancel", "取消"},
    {"write_failed", "The recording could not be changed: the file is read-only, moved or deleted.",
     "无法修改此录音:文件是只读的,或已被移动或删除。"},
    {"search_placeholder", "Search by partner, remark or date (Ctrl+F)", "按联系人、备注或日期搜索 (Ctrl+F)"},
    {"search_name", "Search recordings", "搜索录音"},
    {"order_name", "Order of the recordings", "录音的排列顺序"},
    {"order_date", "Newest first", "最新的在前"},
    {"order_duration", "Longest first", "最长的在前"},
    {"order_partner", "By partner", "按联系人"},
    {"list_name", "Recordings", "录音"},
    {"menu_play", "&Play", "播放(&P)"},
    {"menu_open_default", "&Open with Default Player", "用默认播放器打开(&O)"},
    {"menu_show_in_folder", "&Show in File Manager", "在文件管理器中显示(&S)"},
    {"menu_remark", "&Remark...", "备注(&R)..."},
    {"menu_flag", "&Flag", "标记(&F)"},
    {"menu_delete", "&Delete...", "删除(&D)..."},
};

// The remark field before its first dialog, and its size inside a dialog.
const QRect kRemarkFieldFirstFrame(5, 10, 10, 10);
// setFixedSize gives the field this size inside the remark dialog, and finishRemarkDialog lifts
// the limit again when it takes the field back.
constexpr QSize kRemarkFieldSize(280, 25);
// Dialog icons are drawn as square pixmaps of this many pixels.
constexpr int kDialogIconSize = 32;
// The same margin is used on all four sides of the search bar.
constexpr int kSearchBarMargin = 6;
// Search texts made ready per turn of the event loop: a few milliseconds of work.
constexpr int kSearchTextsPerSlice = 200;
} // namespace

// Every member of an empty Services is filled with its process-wide default by the constructor
// below.
LibraryView::LibraryView(QWidget* parent) : LibraryView(Services{}, parent) {}

LibraryView::LibraryView(Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)) {
  // Each service left empty by the caller is replaced by its process-wide default, so the rest of
  // the view never checks them for null.
  if (!m_services.mainQueue)
    m_services.mainQueue = &Platform::mainQueue();
  if (!m_services.recordPath)
    m_services.recordPath = [] { return ConfigObject::shareObj().getRecordPath(); };
  if (!m_services.connectSkype)
    m_services.connectSkype = [] { SkypeObject::SkypeManager().connect(); };
  // The link is replaced whole when either of its two functions is missing, so a half-filled link
  // is never used.
  if (!m_services.skypeLink.attachedSkype || !m_services.skypeLink.skypeIsRunning)
    m_services.skypeLink = WelcomeView::SkypeLink::shared();
  if (!m_services.callPartner)
    m_services.callPartner = [](std::uint64_t callId) {
      // A call the manager no longer knows gives an empty partner handle.
      const auto call = CallManager::SingleCallManager().getCallObject(callId);
      return call ? call->partnerHandle() : std::string();
    };
  // viewDidLoad runs only after every service is filled, because it reads them.
  viewDidLoad();
}

LibraryView::~LibraryView() {
  // The observers go before anything else; once reset, a handler is not running and will not run
  // again, so no event reaches a view being torn down.
  m_observers.clear();
  if (m_dialog)
    delete m_dialog.data();
  // The list view and its model read the library: they go first.
  delete m_tableView;
  m_tableView = nullptr;
  // The library drops the model it was given before that model is deleted.
  m_library->setTable(nullptr);
  delete m_model;
  m_model = nullptr;
  m_library.reset();
}

const std::vector<LocalizedText>& LibraryView::texts() {
  return kControllerTexts;
}

// The order matters: the library comes before the model that reads it, the model before the filter
// over it, and the filter before the view is given it. The signals are connected before
// startLoading, so the first reload is already seen.
void LibraryView::viewDidLoad() {
  m_lang.applyTexts(texts());
  m_library = std::make_unique<RecordLibrary>(EventCenter::defaultCenter(), *m_services.mainQueue,
                                              m_services.recordPath);

  m_tableView = new QListView(this);
  m_tableView->setAccessibleName(QString::fromStdString(m_lang.text("list_name")));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  m_model = new RecordListModel(*m_library, this);
  if (m_services.nowMs)
    m_model->setClock(m_services.nowMs);
  m_model->setPartnerSource(m_services.callPartner);
  m_library->setTable(m_model);
  m_filter = new RecordFilterModel(*m_model, this);
  buildSearchBar(layout);
  layout->addWidget(m_tableView);
  // Below the list, shown from the first recording played on.
  m_playbackBar = new PlaybackBar(this);
  m_playbackBar->hide();
  layout->addWidget(m_playbackBar);
  m_cardView = new RecordCardDelegate(this);
  m_tableView->setItemDelegate(m_cardView);
  m_tableView->setModel(m_filter);
  // Cards with a remark are a line taller; a card's height needs only its own record, so laying
  // out thousands of rows stays cheap.
  m_tableView->setUniformItemSizes(false);
  m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
  m_tableView->setDragEnabled(true);
  m_tableView->setDragDropMode(QAbstractItemView::DragOnly);
  m_tableView->setDefaultDropAction(Qt::CopyAction);
  m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
  m_tableView->installEventFilter(this);
  // A request on empty space, between or below the cards, falls back to the current card;
  // popUpCardMenu turns down an index that is still invalid.
  connect(m_tableView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QModelIndex index = m_tableView->indexAt(pos);
    if (!index.isValid())
      index = m_tableView->currentIndex();
    popUpCardMenu(index, pos);
  });
  m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_tableView->setFrameShape(QFrame::NoFrame);
  m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_tableView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // reloaded has three receivers, run in the order they are connected: the welcome row, the search
  // preparation timer, then unloadPlayerOfReloadedList.
  connect(m_model, &RecordListModel::reloaded, this, &LibraryView::rebuildWelcomeRow);
  // The search texts are made ready a slice at a time while the window is idle after a load.
  m_searchPreparation = new QTimer(this);
  // An interval of 0 fires on every turn of the event loop, so each slice runs between other
  // events until prepareSearchTexts reports there is nothing left to do.
  m_searchPreparation->setInterval(0);
  connect(m_searchPreparation, &QTimer::timeout, this, [this] {
    if (!m_model->prepareSearchTexts(kSearchTextsPerSlice))
      m_searchPreparation->stop();
  });
  connect(m_model, &RecordListModel::reloaded, m_searchPreparation, qOverload<>(&QTimer::start));
  connect(m_model, &RecordListModel::writeFailed, this, &LibraryView::showWriteFailure);
  connect(m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &LibraryView::tableViewSelectionDidChange);
  connect(m_cardView, &RecordCardDelegate::redrawRequested, m_tableView->viewport(),
          qOverload<>(&QWidget::update));
  connect(m_cardView, &RecordCardDelegate::playRequested, this, &LibraryView::playRecording);
  connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
          [this](const QModelIndex&, int first, int last) {
            // The rows are rows of the source model, so they are read from m_model. When the
            // playing file's row is about to go, the bar unloads before the row is gone; with
            // nothing playing, the path is empty and the loop does not run.
            const QString path = m_playbackBar->currentPath();
            for (int row = first; row <= last && !path.isEmpty(); ++row) {
              if (m_model->index(row, 0).data(RecordListModel::FileNameRole).toString() == path) {
                m_playbackBar->unload();
                return;
              }
            }
          });
  connect(m_model, &RecordListModel::reloaded, this, &LibraryView::unloadPlayerOfReloadedList);

  applyBackground();

  // onMain wraps a member handler so that the event centre's call only hands QueuedWork a copy of
  // the payload, with this view as its context. The save and load results below are not wrapped:
  // the library takes them right away on the posting thread.
  auto onMain = [this](void (LibraryView::*handler)(const EventPayload&)) {
    return [this, handler](const EventPayload& payload) {
      QueuedWork::nowOrLater(this, [this, handler, payload] { (this->*handler)(payload); });
    };
  };
  m_observers.add(observeEvent(EventName::SaveRecordResult,
                               [this](const EventPayload& payload) { onSaveRecordResult(payload); }));
  m_observers.add(observeEvent(EventName::StartRecord, onMain(&LibraryView::onStartRecord)));
  m_observers.add(observeEvent(EventName::StopRecord, onMain(&LibraryView::onStopRecord)));
  m_observers.add(observeEvent(EventName::DeleteRecord, onMain(&LibraryView::onDoDeleteRecord)));
  m_observers.add(observeEvent(EventName::EditRecordRemark, onMain(&LibraryView::onDoEditRecordMark)));
  m_observers.add(observeEvent(EventName::LoadRecordCompleted,
                               [this](const EventPayload& payload) { onLoadRecordCompleted(payload); }));
  m_observers.add(observeEvent(EventName::RecordColorChanged, onMain(&LibraryView::onRecordColorChanged)));
  m_observers.add(observeEvent(EventName::RecordPathChanged, onMain(&LibraryView::onRecordPathChanged)));

  // Files added, removed or rewritten by other programs reach the list after the folder is quiet.
  m_folderWatcher = new FolderWatcher(this);
  m_rescanTimer = new QTimer(this);
  m_rescanTimer->setSingleShot(true);
  m_rescanTimer->setInterval(m_services.rescanDelayMs);
  connect(m_folderWatcher, &FolderWatcher::changed, m_rescanTimer, qOverload<>(&QTimer::start));
  connect(m_rescanTimer, &QTimer::timeout, this, [this] { m_library->startRescan(); });
  // The library calls this back when it knows the folder it lists, and the watcher then follows
  // that folder.
  m_library->setFollowListener([this] { followListedFiles(); });

  m_library->startLoading();

  m_remarkField = new QLineEdit(this);
  m_remarkField->setPlaceholderText(QString::fromStdString(m_lang.text("pls_input_remark")));
  m_remarkField->setGeometry(kRemarkFieldFirstFrame);
  m_remarkField->hide();

  // Called here as well as on every reload, so an empty library shows its welcome row and hides
  // the search bar without waiting for a reload.
  rebuildWelcomeRow();
  m_services.connectSkype();
}

void LibraryView::buildSearchBar(QVBoxLayout* layout) {
  m_searchBar = new QWidget(this);
  auto* bar = new QHBoxLayout(m_searchBar);
  bar->setContentsMargins(kSearchBarMargin, kSearchBarMargin, kSearchBarMargin, kSearchBarMargin);
  m_searchField = new QLineEdit(this);
  m_searchField->setObjectName(QStringLiteral("searchField"));
  m_searchField->setPlaceholderText(QString::fromStdString(m_lang.text("search_placeholder")));
  m_searchField->setAccessibleName(QString::fromStdString(m_lang.text("search_name")));
  m_searchField->setClearButtonEnabled(true);
  m_searchField->installEventFilter(this);
  connect(m_searchField, &QLineEdit::textChanged, this, &LibraryView::onSearchTextChanged);
  m_orderChoice = new QComboBox(this);
  m_orderChoice->setObjectName(QStringLiteral("orderChoice"));
  m_orderChoice->setAccessibleName(QString::fromStdString(m_lang.text("order_name")));
  // Each choice carries its order as item data, and the handler reads it back through itemData, so
  // the order of the items in the list does not matter.
  m_orderChoice->addItem(QString::fromStdString(m_lang.text("order_date")),
                         static_cast<int>(RecordFilterModel::Order::Date));
  m_orderChoice->addItem(QString::fromStdString(m_lang.text("order_duration")),
                         static_cast<int>(RecordFilterModel::Order::Duration));
  m_orderChoice->addItem(QString::fromStdString(m_lang.text("order_partner")),
                         static_cast<int>(RecordFilterModel::Order::Partner));
  connect(m_orderChoice, &QComboBox::currentIndexChanged, this, [this](int choice) {
    m_filter->setOrder(static_cast<RecordFilterModel::Order>(m_orderChoice->itemData(choice).toInt()));
  });
  bar->addWidget(m_searchField, 1);
  bar->addWidget(m_orderChoice);
  layout->addWidget(m_searchBar);

  // Select-all after focusing means the next typed text replaces the last search.
  auto* find = new QShortcut(QKeySequence::Find, this);
  connect(find, &QShortcut::activated, this, [this] {
    m_searchField->setFocus(Qt::ShortcutFocusReason);
    m_searchField->selectAll();
  });
}

void LibraryView::onSearchTextChanged(const QString& text) {
  // The card the keyboard was on stays current while the search still shows it.
  const QString current = m_tableView->currentIndex().data(RecordListModel::FileNameRole).toString();
  m_filter->setSearchText(text);
  rebuildWelcomeRow();
  if (current.isEmpty())
    return;
  if (const auto position = m_library->indexOfFile(current.toStdString())) {
    const QModelIndex shown = m_filter->mapFromSource(m_model->index(m_model->rowOfRecord(*position)));
    // A card the new search hides leaves the current index as the filter left it.
    if (shown.isValid()) {
      m_tableView->setCurrentIndex(shown);
      m_tableView->scrollTo(shown);
    }
  }
}

void LibraryView::openWithDefaultPlayer(const QString& path) {
  Platform::workspace().openFile(path.toStdString());
}

void LibraryView::requestForRecord(const char* eventName, const QModelIndex& index) {
  // recordRow turns a filtered index into the library's record row; a negative row posts nothing.
  // The event comes back to this view through onDoDeleteRecord or onDoEditRecordMark.
  const int row = m_filter->recordRow(index);
  if (row >= 0)
    postEvent(eventName, EventPayload{{EventKey::Index, static_cast<std::int64_t>(row)}});
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress)
    return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  // Keys the list does not use still get the default handling.
  if (watched == m_tableView)
    return onListKey(*key) || QWidget::eventFilter(watched, event);
  // Escape on an empty field and every key with a modifier fall through to the default handling.
  if (watched == m_searchField && key->modifiers() == Qt::NoModifier) {
    // Escape empties the search; the arrow down goes on to the cards it found.
    if (key->key() == Qt::Key_Escape && !m_searchField->text().isEmpty()) {
      m_searchField->clear();
      return true;
    }
    // The welcome row of an empty library is not a card, so the arrow stays in the field then.
    if (key->key() == Qt::Key_Down && m_filter->rowCount() > 0 && !m_model->isEmptyLibrary()) {
      m_tableView->setFocus(Qt::TabFocusReason);
      if (!m_tableView->currentIndex().isValid())
        m_tableView->setCurrentIndex(m_filter->index(0, 0));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

bool LibraryView::onListKey(const QKeyEvent& key) {
  const QModelIndex current = m_tableView->currentIndex();
  // A recording in progress has nothing to play, remark or delete yet.
  if (!current.isValid() || m_model->isEmptyLibrary() || current.data(RecordListModel::IsLiveRole).toBool())
    return false;
  // The keypad flag is masked, so Enter on the keypad counts as a key with no modifiers.
  const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
  const bool contextMenuKey =
      key.key() == Qt::Key_Menu || (key.key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
  if (contextMenuKey) {
    const QRect card = m_tableView->visualRect(current);
    // The menu opens at the card's bottom edge, just right of its image, both in viewport
    // coordinates like a mouse request.
    popUpCardMenu(current, QPoint(card.left() + RecordCardDelegate::kImageSize, card.bottom()));
    return true;
  }
  if (modifiers != Qt::NoModifier)
    return false;
  switch (key.key()) {
  case Qt::Key_Delete:
    requestForRecord(EventName::DeleteRecord, current);
    return true;
  case Qt::Key_F2:
    requestForRecord(EventName::EditRecordRemark, current);
    return true;
  case Qt::Key_Return:
  case Qt::Key_Enter:
  case Qt::Key_Space:
    playRecording(current.data(RecordListModel::FileNameRole).toString());
    return true;
  default:
    return false;
  }
}

// Only indexes of the filter model are accepted, so a source-model index opens nothing, and
// neither does the welcome row or a recording still in progress.
QMenu* LibraryView::popUpCardMenu(const QModelIndex& index, const QPoint& pos) {
  if (!index.isValid() || m_model->isEmptyLibrary() || index.model() != m_filter ||
      index.data(RecordListModel::IsLiveRole).toBool())
    return nullptr;
  // Only one card menu is open at a time; the earlier one deletes itself on close.
  if (m_cardMenu)
    m_cardMenu->close();
  m_tableView->setCurrentIndex(index);
  const QString path = index.data(RecordListModel::FileNameRole).toString();
  // Play, open and show keep the file path, while remark and delete keep a persistent index that
  // follows the card if rows move before a choice is made.
  const QPersistentModelIndex target(index);
  auto text = [this](const char* key) { return QString::fromStdString(m_lang.text(key)); };

  auto* menu = new QMenu(m_tableView);
  menu->setObjectName(QStringLiteral("cardMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->addAction(NamedImage::icon("play_16x16.png"), text("menu_play"), this,
                  [this, path] { playRecording(path); });
  menu->addAction(text("menu_open_default"), this, [this, path] { openWithDefaultPlayer(path); });
  menu->addAction(NamedImage::icon("folder_16x16.png"), text("menu_show_in_folder"), this,
                  [path] { Platform::workspace().selectFile(path.toStdString()); });
  menu->addAction(NamedImage::icon("remark_16x16.png"), text("menu_remark"), this,
                  [this, target] { requestForRecord(EventName::EditRecordRemark, target); });
  QMenu* flags = menu->addMenu(text("menu_flag"));
  m_cardView->addFlagItems(flags, m_filter, index, true);
  menu->addSeparator();
  menu->addAction(NamedImage::icon("trash_16x16.png"), text("menu_delete"), this,
                  [this, target] { requestForRecord(EventName::DeleteRecord, target); });
  // pos is in viewport coordinates, as customContextMenuRequested gives them for a list view and
  // visualRect uses.
  menu->popup(m_tableView->viewport()->mapToGlobal(pos));
  m_cardMenu = menu;
  return menu;
}

// Both roles are set so the area below the last card has the same colour as the cards' background;
// RecordColorChanged calls this again.
void LibraryView::applyBackground() {
  QPalette palette = m_tableView->palette();
  const QColor color = WindowColor::current();
  palette.setColor(QPalette::Base, color);
  palette.setColor(QPalette::Window, color);
  m_tableView->setPalette(palette);
}

void LibraryView::rebuildWelcomeRow() {
  // Nothing to search while the welcome view fills the list; a search left over would hide the
  // first recordings to arrive.
  m_searchBar->setVisible(!m_model->isEmptyLibrary());
  if (!m_model->isEmptyLibrary())
    return;
  if (!m_searchField->text().isEmpty())
    m_searchField->clear(); // comes back here through the search
  // A reset of the list removes the row's widget; the row gets a new welcome view each time.
  const QModelIndex row = m_filter->index(0, 0);
  // The check keeps a second welcome view from being set on the same row when this runs more than
  // once between resets.
  if (!row.isValid() || m_tableView->indexWidget(row))
    return;
  // The welcome view is made as large as the visible list, so it fills it.
  const QSize size(m_tableView->viewport()->width(), m_tableView->viewport()->height());
  m_welcomeView = new WelcomeView(size, m_services.skypeLink);
  m_tableView->setIndexWidget(row, m_welcomeView);
}

void LibraryView::tableViewSelectionDidChange() {
  if (m_model->isEmptyLibrary())
    return;
  const QModelIndexList selected = m_tableView->selectionModel()->selectedRows();
  if (selected.isEmpty())
    return;
  // With single selection at most one row is selected; its record row is kept in
  // m_willDeleteIndex.
  m_willDeleteIndex = m_filter->recordRow(selected.front());
}

void LibraryView::onSaveRecordResult(const EventPayload& payload) {
  m_library->onSaveRecordResult(payload);
  // Queued behind the library's own handing over of the saved file, which takes the card's place
  // when it is listed; a card still there then (a failed save, a file in a folder no longer listed)
  // goes.
  const std::string stamp =
      LiveRecording::stampOfCapture(payload.text(EventKey::InFileName).value_or(std::string()));
  if (!stamp.empty())
    QueuedWork::later(this, [this, stamp] { m_model->endLiveRecording(stamp); });
}

void LibraryView::onStartRecord(const EventPayload& payload) {
  LiveRecording live;
  // A start without a capture stamp is ignored, because the live card is found by that stamp when
  // the save result ends it.
  live.stamp = LiveRecording::stampOfCapture(payload.text(EventKey::InFileName).value_or(std::string()));
  if (live.stamp.empty())
    return;
  // A missing call id becomes 0, and any Application text, even an empty one, marks an
  // application's call.
  live.callId = static_cast<std::uint64_t>(payload.integer(EventKey::CallId).value_or(0));
  live.application = payload.text(EventKey::Application).has_value();
  live.partner = payload.text(EventKey::Partner).value_or(std::string());
  m_model->startLiveRecording(std::move(live));
}

void LibraryView::onStopRecord(const EventPayload& payload) {
  const std::optional<std::int64_t> callId = payload.integer(EventKey::CallId);
  // A stop without an integer call id is passed on as nullopt; an id present is cast from signed
  // to unsigned.
  m_model->stopLiveRecording(callId ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*callId))
                                    : std::nullopt);
}

void LibraryView::onLoadRecordCompleted(const EventPayload& payload) {
  m_library->onLoadRecordCompleted(payload);
}

void LibraryView::onRecordPathChanged(const EventPayload&) {
  // Stopping the pending rescan means a folder change waiting for quiet does not start a second
  // rescan after this one.
  m_rescanTimer->stop();
  m_library->startRescan();
}

void LibraryView::followListedFiles() {
  const QString folder = QString::fromStdString(m_library->listedFolder());
  // An empty folder is passed on as an empty string; any other folder is normalised with cleanPath
  // first.
  m_folderWatcher->setFolder(folder.isEmpty() ? QString() : QDir::cleanPath(folder));
}

void LibraryView::onRecordColorChanged(const EventPayload&) {
  applyBackground();
  m_tableView->viewport()->update();
}

// Each alert is window-modal, opened without blocking, and deletes itself when closed. It becomes
// m_dialog, so every caller must clear m_dialog when it finishes. Without Cancel, Escape presses
// OK.
QMessageBox* LibraryView::makeAlert(const std::string& messageKey, const char* iconName, bool withCancel) {
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // Its texts name partners and files, which may look like markup.
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromStdString(m_lang.text(messageKey)));
  box->setIconPixmap(NamedImage::icon(iconName).pixmap(QSize(kDialogIconSize, kDialogIconSize)));
  QPushButton* ok = box->addButton(QString::fromStdString(m_lang.text("OK")), QMessageBox::AcceptRole);
  box->setDefaultButton(ok);
  if (withCancel)
    box->setEscapeButton(
        box->addButton(QString::fromStdString(m_lang.text("Cancel")), QMessageBox::RejectRole));
  else
    box->setEscapeButton(ok);
  m_dialog = box;
  return box;
}

void LibraryView::showWriteFailure(const QString& path) {
  // Shown even over an open dialog: the failure must not pass unseen.
  const QPointer<QMessageBox> previous = m_dialog;
  QMessageBox* box = makeAlert("write_failed", "documents-32.png", false);
  box->setObjectName(QStringLiteral("writeFailedAlert"));
  box->setInformativeText(PlainText::shownAsTyped(path));
  if (previous)
    m_dialog = previous;
  else
    connect(box, &QMessageBox::finished, this, [this] { m_dialog = nullptr; });
  box->open();
}

RecordPtr LibraryView::requestedRecord(const EventPayload& payload) {
  // A missing index reads as -1, and m_willDeleteIndex takes the requested index even when nothing
  // is returned.
  const std::int64_t index = payload.integer(EventKey::Index).value_or(-1);
  m_willDeleteIndex = index;
  // One dialog at a time; a row that does not exist (any more) asks for nothing.
  if (index < 0 || m_dialog)
    return nullptr;
  return m_library->recordAt(static_cast<std::size_t>(index));
}

QString LibraryView::deleteQuestion(const std::string& key, const RecordInfo& record) const {
  // With no partner the question names the file without its folder: "/rec/a.wav" gives "a.wav".
  std::string partner = record.partnerId().value_or(std::string());
  if (partner.empty())
    partner = QFileInfo(QString::fromStdString(record.fileName())).fileName().toStdString();
  return QString::fromStdString(m_lang.text(key))
      .arg(QString::fromStdString(partner), RecordDateText::formatLongDoubleDate(record.calldate()));
}

namespace {
// Makes Cancel the button that Enter and Escape press, and answers OK.
QAbstractButton* cancelByDefault(QMessageBox* box) {
  // When several buttons have AcceptRole, the last one found is returned.
  QAbstractButton* ok = nullptr;
  for (QAbstractButton* button : box->buttons()) {
    if (box->buttonRole(button) == QMessageBox::AcceptRole)
      ok = button;
  }
  // Nothing changes when the escape button is not a push button, and OK stays the default then.
  if (auto* cancel = qobject_cast<QPushButton*>(box->escapeButton()))
    box->setDefaultButton(cancel);
  return ok;
}
} // namespace

void LibraryView::onDoDeleteRecord(const EventPayload& payload) {
  const RecordPtr record = requestedRecord(payload);
  if (!record)
    return;
  // The dialog keeps the file it was opened for: rows may move while it is open.
  const std::string path = record->fileName();
  // Both questions are made now from the record, so the later permanent question does not read a
  // record that may be gone by then.
  const QString question = deleteQuestion("delete_confirm_txt", *record);
  const QString permanentQuestion = deleteQuestion("delete_permanently_txt", *record);
  QMessageBox* box = makeAlert("delete_confirm_txt", "trash_32x32.png");
  box->setObjectName(QStringLiteral("deleteQuestion"));
  box->setText(question);
  QPointer<QAbstractButton> ok = cancelByDefault(box);
  connect(box, &QMessageBox::finished, this, [this, box, ok, path, permanentQuestion] {
    m_dialog = nullptr; // closed: the next request may open its own
    if (!ok || box->clickedButton() != ok)
      return;
    // A file removed from the list while the dialog was open is not deleted.
    if (m_library->indexOfFile(path))
      deleteConfirmed(path, permanentQuestion);
  });
  box->open();
}

void LibraryView::deleteConfirmed(const std::string& path, const QString& permanentQuestion) {
  const QString file = QString::fromStdString(path);
  // Already gone (another program took it): only its card is left to remove.
  if (!QFileInfo::exists(file) && !QFileInfo(file).isSymLink()) {
    m_library->removeRecordOfFile(path);
    return;
  }
  // When moving to the trash fails, the user is asked whether to delete the file permanently.
  if (QFile::moveToTrash(file)) {
    m_library->removeRecordOfFile(path);
    return;
  }
  askToDeletePermanently(path, permanentQuestion);
}

void LibraryView::askToDeletePermanently(const std::string& path, const QString& question) {
  QMessageBox* box = makeAlert("delete_permanently_txt", "trash_32x32.png");
  box->setObjectName(QStringLiteral("deletePermanentlyQuestion"));
  box->setText(question);
  QPointer<QAbstractButton> ok = cancelByDefault(box);
  connect(box, &QMessageBox::finished, this, [this, box, ok, path] {
    m_dialog = nullptr;
    if (!ok || box->clickedButton() != ok)
      return;
    if (m_library->deleteRecordFile(path))
      return;
    // The failure alert opens after m_dialog was cleared, becomes m_dialog itself, and clears it
    // when closed.
    QMessageBox* failure = makeAlert("delete_failed", "trash_32x32.png", false);
    failure->setObjectName(QStringLiteral("deleteFailedAlert"));
    failure->setInformativeText(PlainText::shownAsTyped(QString::fromStdString(path)));
    connect(failure, &QMessageBox::finished, this, [this] { m_dialog = nullptr; });
    failure->open();
  });
  box->open();
}

void LibraryView::onDoEditRecordMark(const EventPayload& payload) {
  const RecordPtr record = requestedRecord(payload);
  if (!record)
    return;
  const std::string path = record->fileName();
  // m_originalRemark keeps the remark as it was when the dialog opened, and changeRemark receives
  // it along with the new text.
  m_remarkField->setText(QString::fromStdString(record->remark().value_or(std::string())));
  m_originalRemark = m_remarkField->text().toStdString();

  QMessageBox* box = makeAlert("pls_input_remark", "documents-32.png");
  // The field is lent to the dialog; since the box deletes itself on close, finishRemarkDialog
  // must take it back first.
  m_remarkField->setParent(box);
  m_remarkField->setFixedSize(kRemarkFieldSize);
  // Below the message, in the column of the texts.
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
    // When no label holds the message text, the field goes to row 1, column 1.
    int row = 0, column = 1, rowSpan = 1, columnSpan = 1;
    for (int i = 0; i < grid->count(); ++i) {
      auto* label = qobject_cast<QLabel*>(grid->itemAt(i)->widget());
      if (label && label->text() == box->text())
        grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
    }
    grid->addWidget(m_remarkField, row + 1, column, 1, 1);
  } else if (box->layout()) {
    box->layout()->addWidget(m_remarkField);
  }
  m_remarkField->show();
  // The default button from makeAlert is OK, so only OK saves the remark.
  QPointer<QAbstractButton> ok = box->defaultButton();
  connect(box, &QMessageBox::finished, this, [this, box, ok, path] {
    m_dialog = nullptr;
    finishRemarkDialog(ok && box->clickedButton() == ok, path);
  });
  box->open();
  m_remarkField->setFocus();
}

void LibraryView::finishRemarkDialog(bool confirmed, const std::string& path) {
  // The remark changes only on OK and only while the file is still listed.
  if (confirmed && m_library->indexOfFile(path))
    m_library->changeRemark(path, m_remarkField->text().toStdString(), m_originalRemark);
  // The field outlives the dialog: it is taken back, hidden, for the next one.
  m_remarkField->hide();
  m_remarkField->setParent(this);
  // These two lines lift the fixed size set for the dialog.
  m_remarkField->setMinimumSize(0, 0);
  m_remarkField->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

// Makes a listed file's card current and shows it, clearing the search once when the search hides
// the card. It returns false when the file is not listed, the library is empty, or the card stays
// hidden.
bool LibraryView::showRecording(const QString& path) {
  const auto index = m_library->indexOfFile(path.toStdString());
  if (!index || m_model->isEmptyLibrary())
    return false;
  const QModelIndex source = m_model->index(m_model->rowOfRecord(*index));
  QModelIndex shown = m_filter->mapFromSource(source);
  if (!shown.isValid()) {
    m_searchField->clear();
    shown = m_filter->mapFromSource(source);
  }
  if (!shown.isValid())
    return false;
  m_tableView->setCurrentIndex(shown);
  m_tableView->scrollTo(shown);
  m_tableView->setFocus();
  return true;
}

void LibraryView::playRecording(const QString& path) {
  // The bar names the call as its card does: the partner and the date.
  QString title;
  if (const auto index = m_library->indexOfFile(path.toStdString())) {
    if (const RecordPtr record = m_library->recordAt(*index)) {
      const QString partner = QString::fromStdString(record->partnerId().value_or(std::string()));
      const QString date = RecordDateText::formatLongDoubleDate(record->calldate());
      // "partner · date" when there is a partner, otherwise the date alone; an unlisted file gets
      // an empty title.
      title = partner.isEmpty() ? date : partner + QStringLiteral(" · ") + date;
    }
  }
  m_playbackBar->playRecording(path, title);
}

void LibraryView::unloadPlayerOfReloadedList() {
  const QString path = m_playbackBar->currentPath();
  // After a reload the bar lets go of a file that is no longer listed; with nothing loaded it does
  // nothing.
  if (!path.isEmpty() && !m_library->indexOfFile(path.toStdString()))
    m_playbackBar->unload();
}

// Both formatters only pass their value on to the shared formatting helpers and return the text as
// a QString.
QString LibraryView::formatLongDoubleDate(const ExtendedFloat& date) {
  return RecordDateText::formatLongDoubleDate(date);
}

QString LibraryView::formatDurationTime(std::int64_t seconds) {
  return QString::fromStdString(RecordFormat::formatDurationTime(seconds));
}
