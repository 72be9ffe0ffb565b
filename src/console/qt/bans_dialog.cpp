/*
 * Shows the server's ban list in a table and lets the operator lift a ban from it. Both the list
 * and the lift are asked for by closures posted to the server thread, and the rows and answers
 * come back as bridge signals. ShowEntries rebuilds the whole table from each list it gets,
 * filling in player and reason from the notes in seen_ and from the bans replayed out of the admin
 * log. Lift keeps the note of its row in lifting_ until the answer arrives, when a successful lift
 * drops that note from seen_.
 */
#include "console/qt/bans_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <fstream>

#include "console/operator_commands.h"
#include "console/qt/ban_history.h"
#include "console/qt/console_bridge.h"
#include "console/qt/operator_asker.h"
#include "core/data_folder.h"
#include "server/server.h"
#include "server/server_thread.h"

namespace parlowen::window {
namespace {

// 4 << 20 is 4,194,304 bytes. It bounds the work on the Qt thread, since the log is read again for
// every list shown.
constexpr std::streamoff kLogTail = 4 << 20;  // how much of admin.txt is read, from its end
constexpr int kLineRole = Qt::UserRole;       // the row's listing line, as Lift names it
constexpr int kNoteRole = Qt::UserRole + 1;   // true when the row's details are this run's

// The order is that of the header labels and of the cells array in ShowEntries. kColumns stays
// last, so that its value is the number of columns.
enum Column { kNumber, kAddress, kBannedBy, kPlayer, kReason, kColumns };

QPushButton* NewButton(const char* caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromLatin1(caption), parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);  // Enter in the list must not lift a ban
  return button;
}

}  // namespace

BansDialog::BansDialog(ServerThread& host, ConsoleBridge& bridge, OperatorAsker& asker,
                       QWidget* parent)
    : QDialog(parent), host_(host), bridge_(bridge), asker_(asker) {
  setObjectName(QStringLiteral("dlgBans"));
  setWindowTitle(QStringLiteral("Bans"));
  table_ = new QTableWidget(0, kColumns, this);
  table_->setObjectName(QStringLiteral("lstBans"));
  table_->setHorizontalHeaderLabels({QStringLiteral("No."), QStringLiteral("Address"),
                                     QStringLiteral("Banned by"), QStringLiteral("Player"),
                                     QStringLiteral("Reason")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->verticalHeader()->hide();
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->setStyleSheet(
      QStringLiteral("QTableWidget { border: 2px solid palette(mid); }"
                     "QTableWidget:focus { border: 2px solid palette(highlight); }"));
  message_ = new QLabel(this);
  message_->setObjectName(QStringLiteral("lblBansMessage"));
  message_->setWordWrap(true);
  message_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lift_ = NewButton("&Lift", "cmdLift", this);
  auto* refresh = NewButton("&Refresh", "cmdBansRefresh", this);
  auto* close = NewButton("&Close", "cmdBansClose", this);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lift_);
  buttons->addWidget(refresh);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(table_, 1);
  layout->addWidget(message_);
  layout->addLayout(buttons);
  resize(560, 280);

  connect(lift_, &QPushButton::clicked, this, &BansDialog::Lift);
  connect(refresh, &QPushButton::clicked, this, [this] {
    // Clearing the old answer first also lets ShowEntries say "No bans." when the list comes back
    // empty.
    ShowMessage({});
    Refresh();
  });
  // Hiding keeps the dialog and its connections alive, so seen_ goes on collecting notes while it
  // is closed.
  connect(close, &QPushButton::clicked, this, &QDialog::hide);
  connect(table_, &QTableWidget::itemSelectionChanged, this,
          [this] { lift_->setEnabled(!table_->selectedItems().isEmpty()); });
  connect(&bridge_, &ConsoleBridge::banEntries, this, &BansDialog::ShowEntries);
  connect(&bridge_, &ConsoleBridge::banAnswer, this, [this](const QString& line) {
    // Only an answer with this prefix means the ban is gone; after any other answer the note must
    // stay. One equal note is erased, not all, because a second identical ban would still have its
    // own line. A note left behind could be matched to another line with the same address part and
    // banner.
    if (lifting_ && line.startsWith(QStringLiteral("unbanned "))) {
      for (auto it = seen_.begin(); it != seen_.end(); ++it) {
        if (it->address_part == lifting_->address_part && it->banned_by == lifting_->banned_by &&
            it->player == lifting_->player && it->reason == lifting_->reason) {
          seen_.erase(it);
          break;
        }
      }
    }
    lifting_.reset();
    ShowMessage(line);
  });
  connect(&bridge_, &ConsoleBridge::banAdded, this, [this](const BanNote& note) {
    // Stored even while hidden, as the note may be the only source of the player and reason later
    // on.
    seen_.push_back(note);
    if (isVisible()) Refresh();
  });
  connect(&bridge_, &ConsoleBridge::bansChanged, this, [this] {
    if (isVisible()) Refresh();
  });
  lift_->setEnabled(false);
}

void BansDialog::Refresh() {
  // The closure runs on the server thread, so it takes the bridge pointer and not the dialog,
  // whose members belong to the Qt thread.
  ConsoleBridge* bridge = &bridge_;
  host_.Post([bridge](Server& server) { bridge->OnBanEntries(server.bans().Entries()); });
}

void BansDialog::Lift() {
  const QList<QTableWidgetItem*> selected = table_->selectedItems();
  if (selected.isEmpty()) return;
  const int row = selected.front()->row();
  QTableWidgetItem* first = table_->item(row, kNumber);
  const QString part = table_->item(row, kAddress)->text();
  QString who = table_->item(row, kPlayer)->text();
  if (!who.isEmpty()) who = QStringLiteral(", player ") + who;
  // The four-argument arg() fills all places in one pass, so a percent sign inside a name is not
  // taken for a place. With player Bob, %4 becomes ", player Bob"; with a blank player it adds
  // nothing.
  const QString question =
      QStringLiteral(
          "Lift ban %1 (%2, banned by %3%4)?\n\nEvery address that starts with %2 "
          "may connect again, unless another line bans it too.")
          .arg(first->text(), part, table_->item(row, kBannedBy)->text(), who);
  ShowMessage({});
  if (!asker_.Confirm(this, QStringLiteral("Lift ban %1").arg(first->text()), question)) return;

  ConsoleCommand command;
  command.verb = ConsoleVerb::kUnban;
  // Ban numbers start at 1, so row 0 is ban 1.
  command.number = row + 1;
  command.entry_text = ToBytes(first->data(kLineRole).toString());
  // A note left from an earlier lift must not be dropped by this one's answer.
  lifting_.reset();
  if (first->data(kNoteRole).toBool()) {
    lifting_ = BanNote{ToBytes(part), ToBytes(table_->item(row, kBannedBy)->text()),
                       ToBytes(table_->item(row, kPlayer)->text()),
                       ToBytes(table_->item(row, kReason)->text())};
  }
  ConsoleBridge* bridge = &bridge_;
  host_.Post([command = std::move(command), bridge](Server& server) {
    RunOperatorCommand(server, command, bridge->banReplies());
    // Taken after the command, so a lift that finished within the call is already missing from
    // these rows.
    bridge->OnBanEntries(server.bans().Entries());
  });
}

std::vector<LoggedBan> BansDialog::ReadLog() const {
  std::ifstream in(host_.data_dir() / kAdminLog, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // A log of 5,000,000 bytes is read from offset 805,696; one of 4 MiB or less from its start.
  const std::streamoff from = size > kLogTail ? size - kLogTail : 0;
  in.seekg(from);
  std::string text(static_cast<std::size_t>(size - from), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps just the bytes that were really read, so no zero padding reaches the parser.
  text.resize(static_cast<std::size_t>(in.gcount()));
  // Read from the middle of a line: that line is not whole.
  if (from > 0) text.erase(0, std::min(text.size(), text.find('\n') + 1));
  return ReplayAdminLog(text);
}

void BansDialog::ShowEntries(const std::vector<BanEntry>& entries) {
  // A list emptied (destroyed) leaves nothing for this run's notes to name.
  if (entries.empty()) seen_.clear();
  // MatchBans returns one element per entry, which makes details[i] below valid for every row.
  const std::vector<BanDetails> details = MatchBans(entries, seen_, ReadLog());
  table_->clearSelection();
  table_->setRowCount(static_cast<int>(entries.size()));
  for (int row = 0; row < table_->rowCount(); ++row) {
    const auto i = static_cast<std::size_t>(row);
    const BanDetails& known = details[i];
    const QString cells[kColumns] = {QString::number(row + 1), FromBytes(entries[i].AddressPart),
                                     FromBytes(entries[i].BannedBy), FromBytes(known.player),
                                     FromBytes(known.reason)};
    for (int column = 0; column < kColumns; ++column) {
      auto* item = new QTableWidgetItem(cells[column]);
      if (column == kPlayer || column == kReason) {
        // Rows matched by order are a deduction, so their tooltip shows the log line for the
        // operator to judge by.
        if (known.from_log) {
          item->setToolTip(QStringLiteral("Matched by order from logs/admin.txt: ") +
                           FromBytes(known.log_line));
        } else if (known.known) {
          item->setToolTip(QStringLiteral("Seen by the server when the ban was made"));
        }
      } else {
        item->setToolTip(cells[column]);
      }
      table_->setItem(row, column, item);
    }
    // Built with the same number that Lift sends, i + 1, because the listing line is what the
    // server compares.
    table_->item(row, kNumber)->setData(kLineRole, FromBytes(BanListingLine(i + 1, entries[i])));
    // False for rows known only from the log: they have no note in seen_ that a lift could drop.
    table_->item(row, kNumber)->setData(kNoteRole, known.known && !known.from_log);
  }
  table_->resizeColumnsToContents();
  // An answer already on show, such as that of lifting the last ban, is not overwritten.
  if (entries.empty() && message_->text().isEmpty()) ShowMessage(QStringLiteral("No bans."));
  table_->setCurrentItem(nullptr);
  // Set directly, since no selection signal comes when nothing was selected before.
  lift_->setEnabled(false);
}

void BansDialog::ShowMessage(const QString& text) {
  message_->setText(text);
}

}  // namespace parlowen::window
