/*
 * Holds the player table that a Qt view shows through a sorting and filtering proxy, and words the
 * ban question from the same rows. Show and Remove find a row by its slot, so each slot has at
 * most one, and they announce every change so that proxy and view can follow. Reads go through
 * data, which answers with the cell's text or, for the proxy's sort role, with a key made for
 * comparing.
 */
#include "console/qt/player_list.h"

#include <QStringList>

#include "console/qt/console_bridge.h"
#include "store/ban_list.h"

namespace parlowen::window {
namespace {

constexpr int kNamedSharers = 5;

QString Cell(const PlayerRow& row, int column) {
  switch (column) {
    case PlayerListModel::kName:
      return row.name;
    case PlayerListModel::kSlot:
      return QString::number(row.slot);
    case PlayerListModel::kAddress:
      return row.address;
    case PlayerListModel::kAccess:
      return QString::number(row.access);
    case PlayerListModel::kGuild:
      return row.guild;
    default:
      return {};
  }
}

QVariant SortKey(const PlayerRow& row, int column) {
  switch (column) {
    case PlayerListModel::kSlot:
      return row.slot;
    case PlayerListModel::kAddress:
      return static_cast<quint64>(AddressOrder(row.address)) << 16 | static_cast<quint64>(row.slot);
    case PlayerListModel::kAccess:
      return row.access;
    default:
      return Cell(row, column).toCaseFolded();
  }
}

}  // namespace

int PlayerListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells have no children in a flat table.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PlayerListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant PlayerListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size()) return {};
  const PlayerRow& row = rows_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
      return Cell(row, index.column());
    case kSortRole:
      return SortKey(row, index.column());
    case Qt::TextAlignmentRole:
      if (index.column() == kSlot || index.column() == kAccess) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      }
      return {};
    // Every column answers with the slot, so whichever cell is chosen leads back to its player.
    case Qt::UserRole:
      return row.slot;
    default:
      return {};
  }
}

QVariant PlayerListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  static const char* const kHeaders[kColumnCount] = {"Name", "Slot", "Address", "Access", "Guild"};
  if (section < 0 || section >= kColumnCount) return {};
  return QString::fromLatin1(kHeaders[section]);
}

int PlayerListModel::RowOfSlot(int slot) const {
  for (int i = 0; i < rows_.size(); ++i) {
    if (rows_[i].slot == slot) return i;
  }
  return -1;
}

void PlayerListModel::Show(const PlayerRow& row) {
  const int at = RowOfSlot(row.slot);
  // The same connection keeps its row index, so a selection on it is not disturbed by the update.
  if (at >= 0 && rows_[at].generation == row.generation) {
    rows_[at] = row;
    emit dataChanged(index(at, 0), index(at, kColumnCount - 1));
    return;
  }
  // The old row goes before the end is measured, since the removal shortens the list by one.
  if (at >= 0) Remove(row.slot);
  const int end = static_cast<int>(rows_.size());
  beginInsertRows({}, end, end);
  rows_.push_back(row);
  endInsertRows();
}

void PlayerListModel::Remove(int slot) {
  const int at = RowOfSlot(slot);
  if (at < 0) return;
  beginRemoveRows({}, at, at);
  rows_.remove(at);
  endRemoveRows();
}

PlayerFilterModel::PlayerFilterModel(QObject* parent) : QSortFilterProxyModel(parent) {
  setSortRole(PlayerListModel::kSortRole);
  // Column -1 makes the filter look in all columns. It matches the displayed text, as only the
  // sort role is changed here.
  setFilterKeyColumn(-1);
  setFilterCaseSensitivity(Qt::CaseInsensitive);
  setDynamicSortFilter(true);
}

std::uint32_t AddressOrder(const QString& address) {
  const QStringList parts = address.split(QLatin1Char('.'));
  if (parts.size() != 4) return 0;
  std::uint32_t order = 0;
  for (const QString& part : parts) {
    bool ok = false;
    const uint value = part.toUInt(&ok);
    if (!ok || value > 255) return 0;
    order = order << 8 | value;
  }
  return order;
}

QString BanQuestionText(const PlayerRow& target, const QVector<PlayerRow>& others) {
  QString text = QStringLiteral("Why do you want to ban %1 (slot %2, %3)?")
                     .arg(target.name)
                     .arg(target.slot)
                     .arg(target.address.isEmpty() ? QStringLiteral("no address") : target.address);
  const QString part = FromBytes(BanAddressPart(ToBytes(target.address)));
  // Stopping here also matters for the loop below, where every address would start with an empty
  // part.
  if (part.isEmpty()) {
    return text + QStringLiteral("\n\nHis address has no dots: the ban would bar nobody.");
  }
  text += QStringLiteral("\n\nThe ban bars every address that starts with %1, now and later.")
              .arg(part);
  // A crowd behind one address part is named by its first few and counted.
  QStringList sharing;
  int more = 0;
  for (const PlayerRow& row : others) {
    // The target may be among the others and must not be counted as his own neighbour.
    if (row.slot == target.slot || !row.address.startsWith(part)) continue;
    if (sharing.size() < kNamedSharers) {
      sharing << QStringLiteral("%1 (slot %2, %3)").arg(row.name).arg(row.slot).arg(row.address);
    } else {
      ++more;
    }
  }
  // With seven sharers, five are named and the sentence ends in "and 2 more".
  if (more > 0) sharing << QStringLiteral("and %1 more").arg(more);
  text += sharing.isEmpty() ? QStringLiteral("\nNobody else in play is from there.")
                            : QStringLiteral("\nAlso in play from there: %1.")
                                  .arg(sharing.join(QStringLiteral(", ")));
  return text + QStringLiteral("\n\nA reason of one space bans without a reason.");
}

}  // namespace parlowen::window
