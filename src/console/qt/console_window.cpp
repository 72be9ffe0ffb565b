/*
 * Builds the server's main window and keeps it in step with what the bridge reports. The
 * constructor lays out the option, player, room and chat frames, the menus and the status line,
 * then starts the timers and lastly connects the bridge's signals. From then on the signals append
 * chat lines, update the player model and show command answers, while a timer redraws the light
 * and the uptime. The player list passes through a sorting and filtering model, so a row in view
 * is not a row of the player model, and KeepChoice carries the chosen player across each change.
 * All of it runs on the Qt thread.
 */
#include "console/qt/console_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "console/qt/bans_dialog.h"
#include "console/qt/console_bridge.h"
#include "console/qt/player_list.h"
#include "console/qt/status_light.h"
#include "server/server_thread.h"
#include "session/chat_panes.h"

namespace parlowen::window {
namespace {

// The pixel sizes come from twips at 15 to the pixel: 105 / 15 = 7 here, 1815 / 15 = 121 for the
// options frame and 495 / 15 = 33 for the light.
constexpr int kGap = 7;              // 105 twips between the frames
constexpr int kOptionsFrame = 121;   // Frame1: 1815 twips wide
constexpr int kOptionsHeight = 153;  // and high enough for its three buttons
constexpr int kRoomsHeight = 105;    // Frame4: 1575 twips high
constexpr int kLightSize = 33;       // picStatus: 495 x 495 twips
constexpr int kFontPoints = 8;
constexpr int kPlayersShare = 2;  // of every 5 pixels the window grows, the player list's
constexpr int kChatShare = 3;
const QColor kUnreadColour(0x1f, 0x5f, 0xbf);

// A visible frame around a list that has the keyboard focus.
QString FocusFrame(const char* type) {
  return QStringLiteral(
             "%1 { border: 2px solid palette(mid); }"
             "%1:focus { border: 2px solid palette(highlight); }")
      .arg(QLatin1String(type));
}

// The room list shows its rows in columns one list wide and scrolls sideways between them.
class RoomListWidget final : public QListWidget {
 public:
  using QListWidget::QListWidget;

 protected:
  // The grid cell follows the viewport's width, so each column fills the list. The width is kept
  // at 1 or more, so the cell never becomes empty, and the grid is set only when it changes, which
  // spares a new layout on every resize.
  void resizeEvent(QResizeEvent* event) override {
    QListWidget::resizeEvent(event);
    const QSize cell(std::max(1, viewport()->width()), fontMetrics().height() + 2);
    if (gridSize() != cell) setGridSize(cell);
  }
};

QPushButton* NewButton(const char* caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  return button;
}

}  // namespace

// The status line's message: one line, cut with "..." where it does not fit, and whole in its
// tooltip. It asks for no width of its own, so a long message never widens the window.
class StatusMessage final : public QLabel {
 public:
  // The Ignored policy lets the layout give the label any width, whatever the length of its text.
  explicit StatusMessage(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("lblMessage"));
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // Keeps the full text apart from the label's own, which may be cut. An empty text clears the
  // line and its tooltip together.
  void Show(const QString& text) {
    whole_ = text;
    setToolTip(text);
    Fit();
  }
  const QString& whole() const { return whole_; }
  // QLabel's own hint grows with its text; a width of 0 keeps the text out of the window's least
  // size, while the height still holds one line.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    Fit();
  }

 private:
  // Cuts from whole_, not from the text on display, so that widening the window brings back what
  // was cut before. The label is touched only when the result differs, which avoids needless
  // layout work while resizing.
  void Fit() {
    const QString shown = fontMetrics().elidedText(whole_, Qt::ElideRight, std::max(0, width()));
    if (shown != text()) setText(shown);
  }
  QString whole_;
};

// The order of the build steps matters. BuildMenus connects to the player list's selection model
// and BuildStatusLine counts the player rows, so both need BuildPlayersFrame to have run. The
// bridge is connected last, when every widget and timer its signals reach exists.
ConsoleWindow::ConsoleWindow(ServerThread& host, ConsoleBridge& bridge, OperatorAsker& asker,
                             QWidget* parent)
    : QWidget(parent), host_(host), bridge_(bridge), asker_(asker) {
  setObjectName(QStringLiteral("frmServer"));
  setWindowTitle(QString::fromLatin1(kWindowCaption));
  setWindowIcon(DrawWindowIcon());
  // The small dialog font the layout was made for: six option buttons in one row.
  QFont small = font();
  small.setPointSize(kFontPoints);
  // Set before the frames are built, because BuildPlayersFrame measures its row height and column
  // widths with this font.
  setFont(small);

  BuildOptionsFrame();
  BuildPlayersFrame();
  BuildRoomsFrame();
  BuildChatFrame();
  BuildMenus();
  BuildStatusLine();

  auto* left = new QVBoxLayout;
  left->setSpacing(kGap);
  left->addWidget(frame1_);
  // Only frame1_ is kept as a member. The other frames are found by the object names their build
  // methods gave them, so a renamed frame must be renamed here as well, or a null pointer goes
  // into the layout.
  left->addWidget(findChild<QGroupBox*>(QStringLiteral("Frame2")), 1);
  left->setAlignment(frame1_, Qt::AlignLeft);
  auto* right = new QVBoxLayout;
  right->setSpacing(kGap);
  right->addWidget(findChild<QGroupBox*>(QStringLiteral("Frame4")));
  right->addWidget(findChild<QGroupBox*>(QStringLiteral("Frame3")), 1);
  auto* columns = new QHBoxLayout;
  columns->setSpacing(kGap);
  // The shares are stretch factors: when the window grows by 50 pixels, about 20 go to the left
  // column and 30 to the right.
  columns->addLayout(left, kPlayersShare);
  columns->addLayout(right, kChatShare);
  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(0, 0, 0, 0);
  window->setSpacing(0);
  window->addLayout(columns, 1);
  window->addWidget(status_line_);
  // No smaller than the size at which every control is whole.
  window->setSizeConstraint(QLayout::SetMinimumSize);
  resize(kDefaultWidth, kDefaultHeight);

  status_timer_ = new QTimer(this);
  status_timer_->setObjectName(QStringLiteral("timStatus"));
  connect(status_timer_, &QTimer::timeout, this, &ConsoleWindow::UpdateStatusLight);
  // Each tick redraws the light and also moves the uptime on, so this interval is also how late
  // the light may follow the listener's state.
  status_timer_->start(kStatusTickMs);
  hide_timer_ = new QTimer(this);
  hide_timer_->setObjectName(QStringLiteral("Timer1"));
  connect(hide_timer_, &QTimer::timeout, this, &ConsoleWindow::HideWhenMinimised);
  hide_timer_->start(kHideTickMs);

  bans_dialog_ = new BansDialog(host_, bridge_, asker_, this);
  message_timer_ = new QTimer(this);
  // Single shot: a message is cleared once, and ShowMessage starts the wait anew for the next one.
  message_timer_->setSingleShot(true);
  connect(message_timer_, &QTimer::timeout, this, &ConsoleWindow::ClearMessage);
  ConnectBridge();
}

ConsoleWindow::~ConsoleWindow() = default;

// Positions are pixels inside a frame of 121 by 153. The buttons run from x = 8 to 113 and the
// last one ends at y = 120 + 25 = 145, which leaves 8 pixels at the right and at the bottom. A
// further control needs a larger kOptionsHeight.
void ConsoleWindow::BuildOptionsFrame() {
  // A fixed frame: its controls sit where the layout table puts them.
  frame1_ = new QGroupBox(QStringLiteral("Options"), this);
  frame1_->setObjectName(QStringLiteral("Frame1"));
  frame1_->setFixedSize(kOptionsFrame, kOptionsHeight);
  auto* label = new QLabel(QStringLiteral("Status:"), frame1_);
  label->setObjectName(QStringLiteral("Label1"));
  label->setGeometry(8, 24, 54, 17);
  pic_status_ = new QLabel(frame1_);
  pic_status_->setObjectName(QStringLiteral("picStatus"));
  pic_status_->setGeometry(64, 16, kLightSize, kLightSize);
  // Starts as not listening; UpdateStatusLight replaces the picture at its first tick.
  pic_status_->setPixmap(QPixmap::fromImage(DrawLight(false, kLightSize)));
  pic_status_->setAccessibleName(QStringLiteral("Not listening"));
  cmd_close_ = NewButton("&Close", "cmdClose", frame1_);
  cmd_close_->setGeometry(8, 56, 105, 25);
  cmd_about_ = NewButton("&About ", "cmdAbout", frame1_);
  cmd_about_->setGeometry(8, 88, 105, 25);
  cmd_bans_ = NewButton("&Bans", "cmdBans", frame1_);
  cmd_bans_->setGeometry(8, 120, 105, 25);
  connect(cmd_close_, &QPushButton::clicked, this, &ConsoleWindow::Close);
  connect(cmd_about_, &QPushButton::clicked, this, &ConsoleWindow::About);
  connect(cmd_bans_, &QPushButton::clicked, this, &ConsoleWindow::ShowBans);
}

void ConsoleWindow::BuildPlayersFrame() {
  auto* frame = new QGroupBox(QStringLiteral("Players"), this);
  frame->setObjectName(QStringLiteral("Frame2"));
  frame->setMinimumWidth(kOptionsFrame);
  // The view shows filter_, which draws its rows from players_. Code that goes from a selected row
  // to a player, or back, has to map the index through filter_, as SelectedEntry and KeepChoice
  // do.
  players_ = new PlayerListModel(this);
  filter_ = new PlayerFilterModel(this);
  filter_->setSourceModel(players_);
  lst_players_ = new QTableView(frame);
  lst_players_->setObjectName(QStringLiteral("lstPlayers"));
  lst_players_->setModel(filter_);
  // Makes the list emit customContextMenuRequested, which BuildMenus connects to ShowPlayerMenu.
  lst_players_->setContextMenuPolicy(Qt::CustomContextMenu);
  lst_players_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // One row at most can be chosen, and SelectedEntry relies on it by taking the first selected
  // row.
  lst_players_->setSelectionMode(QAbstractItemView::SingleSelection);
  lst_players_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the list for the next control instead of walking through its cells.
  lst_players_->setTabKeyNavigation(false);
  lst_players_->setWordWrap(false);
  lst_players_->setShowGrid(false);
  lst_players_->setSortingEnabled(true);
  // Lists players by slot until the operator clicks another column's header.
  lst_players_->sortByColumn(PlayerListModel::kSlot, Qt::AscendingOrder);
  lst_players_->verticalHeader()->hide();
  lst_players_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  lst_players_->setStyleSheet(FocusFrame("QTableView"));
  QHeaderView* header = lst_players_->horizontalHeader();
  header->setHighlightSections(false);
  // The guild column stretches from this width, not from the default 100 pixels (the width it
  // has when stretching is turned on).
  const int guild = fontMetrics().horizontalAdvance(QStringLiteral("Guild")) + 24;
  header->setDefaultSectionSize(guild);
  header->resizeSection(PlayerListModel::kGuild, guild);
  header->setStretchLastSection(true);
  lst_players_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  header->setMinimumSectionSize(fontMetrics().horizontalAdvance(QStringLiteral("Slot")) + 12);
  // The name column holds a long name (a longer one is whole in its tooltip, and the column can be
  // widened); slot, address and access take what they show, the guild the rest.
  header->resizeSection(PlayerListModel::kName,
                        fontMetrics().horizontalAdvance(QStringLiteral("Evangeline Moreau")) + 14);
  for (const int column :
       {PlayerListModel::kSlot, PlayerListModel::kAddress, PlayerListModel::kAccess}) {
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // Measured on the rows in view only, so that a crowd logging in costs no more than a screenful.
  header->setResizeContentsPrecision(0);

  txt_filter_ = new QLineEdit(frame);
  txt_filter_->setObjectName(QStringLiteral("txtFilter"));
  txt_filter_->setPlaceholderText(QStringLiteral("any column"));
  txt_filter_->setToolTip(
      QStringLiteral("Shows the players whose name, slot, address, access or "
                     "guild holds this text"));
  txt_filter_->setClearButtonEnabled(true);
  auto* label = new QLabel(QStringLiteral("&Filter:"), frame);
  label->setObjectName(QStringLiteral("lblFilter"));
  label->setBuddy(txt_filter_);
  // The chosen player is read before the filter changes, because filtering can remove his row and
  // move the selection. KeepChoice then selects him again, or clears the choice when the new
  // filter hides him. Blanks around the text are ignored, so a filter of blanks alone shows
  // everybody.
  connect(txt_filter_, &QLineEdit::textChanged, this, [this](const QString& text) {
    ClearMessage();
    const Entry chosen = SelectedEntry();
    filter_->setFilterFixedString(text.trimmed());
    KeepChoice(chosen);
  });
  auto* filter_row = new QHBoxLayout;
  filter_row->setSpacing(4);
  filter_row->addWidget(label);
  filter_row->addWidget(txt_filter_, 1);

  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(6, 4, 6, 6);
  layout->setSpacing(4);
  layout->addLayout(filter_row);
  layout->addWidget(lst_players_, 1);
}

void ConsoleWindow::BuildRoomsFrame() {
  auto* frame = new QGroupBox(QStringLiteral("Rooms"), this);
  frame->setObjectName(QStringLiteral("Frame4"));
  frame->setFixedHeight(kRoomsHeight);
  room_list_ = new RoomListWidget(frame);
  room_list_->setObjectName(QStringLiteral("RoomList"));
  // Rows fill a column from top to bottom and wrap into the next one. With RoomListWidget's cells
  // as wide as the list, one column is in view at a time and the horizontal bar moves between
  // them, so no vertical bar is needed.
  room_list_->setFlow(QListView::TopToBottom);
  room_list_->setWrapping(true);
  room_list_->setResizeMode(QListView::Adjust);
  room_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  room_list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  room_list_->setStyleSheet(FocusFrame("QListWidget"));
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(6, 2, 6, 6);
  layout->addWidget(room_list_);
}

void ConsoleWindow::BuildChatFrame() {
  auto* frame = new QGroupBox(QStringLiteral("Chat"), this);
  frame->setObjectName(QStringLiteral("Frame3"));
  tabs_ = new QTabWidget(frame);
  tabs_->setObjectName(QStringLiteral("SSTab1"));
  // Every tab whole: the tabs set the frame's least width rather than scroll.
  tabs_->setUsesScrollButtons(false);
  tabs_->setElideMode(Qt::ElideNone);
  // The loop index serves as pane number, tab index and position in panes_ and unread_ alike. The
  // bridge sends the Pane value as this same number, so the order of the captions must follow it.
  for (int i = 0; i < kPaneCount; ++i) {
    auto* page = new QWidget;
    auto* pane = new QPlainTextEdit(page);
    pane->setObjectName(QStringLiteral("txtChat%1").arg(i));
    // Read-only stops the operator's typing; AppendPaneLine still writes, through a cursor on the
    // document.
    pane->setReadOnly(true);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* page_layout = new QVBoxLayout(page);
    page_layout->setContentsMargins(4, 4, 4, 4);
    page_layout->addWidget(pane);
    tabs_->addTab(page, FromBytes(kPaneCaptions[static_cast<std::size_t>(i)]));
    panes_[static_cast<std::size_t>(i)] = pane;
  }
  // Bringing a tab to the front counts as reading it, so its count and colour are reset.
  connect(tabs_, &QTabWidget::currentChanged, this, [this](int pane) { MarkUnread(pane, false); });

  struct OptionSpec {
    const char* name;
    const char* caption;
    Channel channel;
  };
  // The channel's value becomes the button's id, which SelectedChannel casts back. It reads a
  // negative id as no channel, so the values listed here must not be negative. No option is
  // checked at the start, and Send asks for a channel until one is.
  static constexpr OptionSpec kOptions[] = {
      {"Option2", "Admin", Channel::kAdmin},         {"Option3", "Private", Channel::kPrivate},
      {"Option4", "Room", Channel::kRoom},           {"Option5", "Global", Channel::kGlobal},
      {"Option6", "Broadcast", Channel::kBroadcast}, {"Option7", "Emote", Channel::kEmote}};
  options_ = new QButtonGroup(this);
  options_->setExclusive(true);
  auto* option_row = new QHBoxLayout;
  option_row->setSpacing(2);
  // Six options in a row and seven tabs fit in the frame's width with narrower gaps.
  frame->setStyleSheet(QStringLiteral(
      "QRadioButton { spacing: 2px; }"
      "QTabBar::tab { padding: 3px 5px; margin-right: 1px; border: 1px solid #a8a8a8;"
      " border-bottom: none; border-top-left-radius: 3px; border-top-right-radius: 3px;"
      " background: #e2e2e2; }"
      "QTabBar::tab:selected { background: #ffffff; }"));
  for (const OptionSpec& entry : kOptions) {
    auto* option = new QRadioButton(QString::fromLatin1(entry.caption), frame);
    option->setObjectName(QString::fromLatin1(entry.name));
    options_->addButton(option, static_cast<int>(entry.channel));
    option_row->addWidget(option);
  }
  option_row->addStretch(1);

  txt_send_ = new QLineEdit(frame);
  txt_send_->setObjectName(QStringLiteral("txtSend"));
  cmd_send_ = NewButton("&Send", "cmdSend", frame);
  cmd_send_->setMinimumWidth(49);
  cmd_send_->setMaximumWidth(64);
  connect(cmd_send_, &QPushButton::clicked, this, &ConsoleWindow::Send);
  // Enter presses Send in the send box only: elsewhere (the player list, an option) it must not
  // send the box's text again.
  connect(txt_send_, &QLineEdit::returnPressed, this, &ConsoleWindow::Send);
  // textEdited reports the operator's typing only, so the clear() at the end of Send does not
  // count as an edit that removes a message.
  connect(txt_send_, &QLineEdit::textEdited, this, &ConsoleWindow::ClearMessage);
  connect(options_, &QButtonGroup::idClicked, this, &ConsoleWindow::ClearMessage);
  auto* send_row = new QHBoxLayout;
  send_row->addWidget(txt_send_, 1);
  send_row->addWidget(cmd_send_);

  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(4, 2, 4, 4);
  layout->setSpacing(3);
  layout->addWidget(tabs_, 1);
  layout->addLayout(option_row);
  layout->addLayout(send_row);
}

// Replaces the whole list. The order of the rows must be that of the rooms, since Send turns a row
// into a room number: the first row, selected here, stands for room 1. An empty list leaves
// nothing selected.
void ConsoleWindow::SetRooms(const std::vector<std::string>& rows) {
  room_list_->clear();
  for (const std::string& row : rows) room_list_->addItem(FromBytes(row));
  if (room_list_->count() > 0) room_list_->setCurrentRow(0);
}

void ConsoleWindow::BuildStatusLine() {
  status_line_ = new QStatusBar(this);
  status_line_->setObjectName(QStringLiteral("statusLine"));
  status_line_->setSizeGripEnabled(false);
  message_ = new StatusMessage(status_line_);
  // The stretch gives the message all the width that the server's figures leave.
  status_line_->addWidget(message_, 1);
  server_status_ = new QLabel(status_line_);
  server_status_->setObjectName(QStringLiteral("lblServer"));
  // A permanent widget sits at the right end and is not covered by the status bar's temporary
  // messages.
  status_line_->addPermanentWidget(server_status_);
  UpdateServerStatus();
}

// Starts the uptime clock, so it is meant to be called once the server runs. Until then up_since_
// is invalid and the uptime reads 00:00:00.
void ConsoleWindow::ShowServer(int max_players, std::uint16_t port) {
  max_players_ = max_players;
  port_ = port;
  up_since_.start();
  UpdateServerStatus();
}

// "Players 2/16  Port 16246  Up 1d 02:03:04" (the days only once there is one).
void ConsoleWindow::UpdateServerStatus() {
  // For 93784 seconds, days is 1, the hours are 26 % 24 = 2, the minutes 1563 % 60 = 3 and the
  // seconds 4, shown as "1d 02:03:04".
  const qint64 seconds = up_since_.isValid() ? up_since_.elapsed() / 1000 : 0;
  const qint64 days = seconds / 86400;
  QString up = QStringLiteral("%1:%2:%3")
                   .arg(seconds / 3600 % 24, 2, 10, QLatin1Char('0'))
                   .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                   .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  if (days > 0) up = QStringLiteral("%1d ").arg(days) + up;
  // Counted in the player model, not in the filtered view, so a filter does not lower the number
  // of players shown.
  const int playing = players_->rowCount();
  server_status_->setText(QStringLiteral("Players %1/%2  Port %3  Up %4")
                              .arg(playing)
                              .arg(max_players_)
                              .arg(port_)
                              .arg(up));
  // There is no icon before AddTrayIcon, which calls this method again to fill in the first
  // tooltip.
  if (tray_) {
    const QString tip =
        QStringLiteral("%1: %2 %3")
            .arg(QString::fromLatin1(kWindowCaption))
            .arg(playing)
            .arg(playing == 1 ? QStringLiteral("player") : QStringLiteral("players"));
    // This runs on every status tick, but the tooltip changes only with the number of players, so
    // the icon is left alone otherwise.
    if (tray_->toolTip() != tip) tray_->setToolTip(tip);
  }
}

// Gives the full message, even while the label shows it cut.
QString ConsoleWindow::StatusMessageText() const {
  return message_->whole();
}

// Starting a timer that already runs restarts it, so a new message gets its full time even when it
// replaces an older one.
void ConsoleWindow::ShowMessage(const QString& text) {
  message_->Show(text);
  message_timer_->start(kStatusMessageMs);
}

// Serves as the timer's handler and is also called directly when the operator does something new,
// so that an old answer is not taken for the result of the next command. Stopping the timer spares
// a second clearing later.
void ConsoleWindow::ClearMessage() {
  message_timer_->stop();
  message_->Show({});
}

// The bridge already emits these signals on the Qt thread, so the slots may touch widgets
// directly, and they run in the order the server reported things.
void ConsoleWindow::ConnectBridge() {
  connect(&bridge_, &ConsoleBridge::paneLine, this, &ConsoleWindow::AppendPaneLine);
  connect(&bridge_, &ConsoleBridge::paneCleared, this, &ConsoleWindow::ClearPane);
  // Only remembered here; UpdateStatusLight shows the new state at its next tick.
  connect(&bridge_, &ConsoleBridge::listenerState, this,
          [this](bool listening) { listening_ = listening; });
  connect(&bridge_, &ConsoleBridge::playerDetails, this, &ConsoleWindow::ShowPlayer);
  connect(&bridge_, &ConsoleBridge::playerLeft, this, &ConsoleWindow::RemovePlayer);
  connect(&bridge_, &ConsoleBridge::socketError, this,
          [this](int, int number, const QString& description) {
            ShowSocketError(number, description);
          });
  connect(&bridge_, &ConsoleBridge::commandAnswer, this, &ConsoleWindow::ShowMessage);
}

// AppendChatLine as the pane shows it: a line break, then the line (so a pane's first line
// follows an empty one). The view follows the new line only when it was at the bottom; the
// operator's own cursor and selection are left alone.
void ConsoleWindow::AppendPaneLine(int pane, const QString& line) {
  if (pane < 0 || pane >= kPaneCount) return;
  QPlainTextEdit* edit = panes_[static_cast<std::size_t>(pane)];
  QScrollBar* bar = edit->verticalScrollBar();
  // Read before the insertion, which can raise the maximum and make a view at the bottom look
  // scrolled up.
  const bool at_bottom = bar->value() >= bar->maximum();
  const int was = bar->value();
  // A separate cursor on the document, so that the insertion does not go through the pane's own
  // cursor.
  QTextCursor cursor(edit->document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertBlock();
  cursor.insertText(line);
  // The maximum is read afresh, as it now includes the new line. An operator who had scrolled up
  // gets his old position back.
  bar->setValue(at_bottom ? bar->maximum() : was);
  // A line in the tab at the front counts as seen.
  if (pane != tabs_->currentIndex()) MarkUnread(pane, true);
}

void ConsoleWindow::ClearPane(int pane) {
  if (pane < 0 || pane >= kPaneCount) return;
  panes_[static_cast<std::size_t>(pane)]->clear();
}

// With unread set, adds one to the pane's count; otherwise resets it. Two lines arriving in a
// hidden tab give the tooltip "2 new lines" and the coloured caption, and opening the tab removes
// both.
void ConsoleWindow::MarkUnread(int pane, bool unread) {
  if (pane < 0 || pane >= kPaneCount) return;
  int& count = unread_[static_cast<std::size_t>(pane)];
  // Nothing was marked, so the tab bar need not be touched.
  if (!unread && count == 0) return;
  count = unread ? count + 1 : 0;
  QTabBar* bar = tabs_->tabBar();
  // An invalid QColor gives the tab its default text colour again.
  bar->setTabTextColor(pane, unread ? kUnreadColour : QColor());
  bar->setTabToolTip(
      pane, unread ? QStringLiteral("%1 new %2")
                         .arg(count)
                         .arg(count == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
                   : QString());
}

// The choice is copied before the model changes, and keeping_choice_ is raised first so that
// selection changes caused by the update do not wipe the status message. KeepChoice lowers the
// flag again, so the two must stay paired.
void ConsoleWindow::ShowPlayer(const PlayerRow& row) {
  const Entry chosen = SelectedEntry();
  keeping_choice_ = true;
  players_->Show(row);
  KeepChoice(chosen);
  UpdateServerStatus();
}

void ConsoleWindow::RemovePlayer(int slot) {
  // Taken while the row still exists. If the leaving player was the chosen one, KeepChoice no
  // longer finds him and clears the choice.
  const Entry chosen = SelectedEntry();
  keeping_choice_ = true;
  players_->Remove(slot);
  KeepChoice(chosen);
  UpdateServerStatus();
}

// Qt moves the selection to a neighbour when the chosen row goes, and the next command would then
// hit him: the choice is set again from the player, and cleared when he is not listed.
void ConsoleWindow::KeepChoice(const Entry& chosen) {
  QItemSelectionModel* selection = lst_players_->selectionModel();
  // The filter box calls this without having raised the flag, so it is raised here too.
  keeping_choice_ = true;
  const int row = chosen.slot > 0 ? players_->RowOfSlot(chosen.slot) : -1;
  QModelIndex at;
  // The slot alone is not enough, since another player may have taken it. If the choice was slot 3
  // with generation 7 and the row now holds generation 8, the index stays invalid and the choice
  // is cleared instead of passing to the newcomer.
  if (row >= 0 && players_->rows()[row].generation == chosen.generation) {
    // Yields an invalid index when the filter hides the row, so a hidden player cannot stay
    // chosen.
    at = filter_->mapFromSource(players_->index(row, 0));
  }
  if (!at.isValid()) {
    selection->clear();
  } else if (!selection->isRowSelected(at.row(), {}) || selection->selectedRows().size() != 1) {
    selection->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  } else if (selection->currentIndex().row() != at.row()) {
    // The right row is already selected and only the current index has strayed, so it is moved
    // without touching the selection.
    selection->setCurrentIndex(at, QItemSelectionModel::NoUpdate);
  }
  // Lowered only after the last selection change above, so that from here on a change made by the
  // operator clears the message again.
  keeping_choice_ = false;
  // Called directly as well, because the selection may not have changed and then no signal updates
  // the menu.
  EnablePlayerCommands();
}

void ConsoleWindow::UpdateStatusLight() {
  const bool green = listening_;
  // The path is built from the data folder at each tick, and LoadLight is given the state and size
  // along with it.
  const auto file = host_.data_dir() / (green ? kGreenLightFile : kRedLightFile);
  pic_status_->setPixmap(LoadLight(file, green, kLightSize));
  // The light differs by picture only, so the state is also given in words, for screen readers and
  // in the tooltip.
  pic_status_->setAccessibleName(green ? QStringLiteral("Listening")
                                       : QStringLiteral("Not listening"));
  pic_status_->setToolTip(pic_status_->accessibleName());
  // The picture is set at every tick, but statusLightChanged is emitted only when the colour
  // differs from the one last recorded.
  if (light_shown_ != int(green)) {
    light_shown_ = int(green);
    emit statusLightChanged(green);
  }
  // Keeps the uptime moving while no player comes or goes.
  UpdateServerStatus();
}

}  // namespace parlowen::window
