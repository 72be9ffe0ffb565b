/*
 * Shows the ban list in a dialog and lifts the selected entry. The work on the server is posted to
 * its thread, and the new listing comes back through the bridge's banListing signal to
 * ShowListing, which replaces the rows. Rows must stay in listing order, because a row's position
 * gives the ban number.
 */
#include "console/qt/bans_dialog.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "console/operator_commands.h"
#include "console/qt/console_bridge.h"
#include "server/server_thread.h"

namespace parlowen::window {

BansDialog::BansDialog(ServerThread& host, ConsoleBridge& bridge, QWidget* parent)
    : QDialog(parent), host_(host), bridge_(bridge) {
  setObjectName(QStringLiteral("dlgBans"));
  setWindowTitle(QStringLiteral("Bans"));
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lstBans"));
  lift_ = new QPushButton(QStringLiteral("Lift"), this);
  lift_->setObjectName(QStringLiteral("cmdLift"));
  lift_->setAutoDefault(false);  // Enter in the list must not lift a ban
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  close->setObjectName(QStringLiteral("cmdBansClose"));
  close->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(lift_);
  buttons->addStretch(1);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  resize(360, 240);

  connect(lift_, &QPushButton::clicked, this, &BansDialog::Lift);
  // Hiding keeps the dialog and its connections, so listings still update it.
  connect(close, &QPushButton::clicked, this, &QDialog::hide);
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { lift_->setEnabled(!list_->selectedItems().isEmpty()); });
  connect(&bridge_, &ConsoleBridge::banListing, this, &BansDialog::ShowListing);
  lift_->setEnabled(false);
}

void BansDialog::Refresh() {
  ConsoleBridge* bridge = &bridge_;
  // The job captures the bridge and not the dialog, so the bridge must live until the job has run.
  host_.Post([bridge](Server& server) { bridge->OnBanListing(OperatorBanListing(server)); });
}

void BansDialog::Lift() {
  const QList<QListWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return;
  ConsoleCommand command;
  command.verb = ConsoleVerb::kUnban;
  // Row 0 is ban 1. The row's text goes along, so a list that changed in the meantime makes the
  // command refuse instead of lifting another ban.
  command.number = list_->row(selected.front()) + 1;
  command.entry_text = ToBytes(selected.front()->text());
  ConsoleBridge* bridge = &bridge_;
  host_.Post([command = std::move(command), bridge](Server& server) {
    RunOperatorCommand(server, command, bridge);
    // Listed again after a refusal too, which replaces outdated rows.
    bridge->OnBanListing(OperatorBanListing(server));
  });
}

void BansDialog::ShowListing(const QStringList& lines) {
  list_->clear();
  list_->addItems(lines);
  // No row stays selected, so the operator must choose again before Lift is enabled.
  list_->setCurrentItem(nullptr);
  lift_->setEnabled(false);
}

}  // namespace parlowen::window
