#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <QString>
#include <QVector>
#include <cstdint>

namespace parlowen::window {

// One playing slot as the player list shows it, copied from the server's PlayerDetails.
struct PlayerRow {
  int slot = 0;
  std::uint64_t generation = 0;  // the connection: a command acts only while it is still there
  QString name;
  QString address;
  int access = 0;
  QString guild;
};

// The player list's rows, one per playing slot, in the order they came into play (a sorting
// proxy orders them for the view). Qt thread only.
class PlayerListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kName, kSlot, kAddress, kAccess, kGuild, kColumnCount };
  // What the columns sort by: numbers for the slot and the access level, the address's four
  // parts as one number (10.0.0.9 before 10.0.0.10), the names without regard to letter case.
  static constexpr int kSortRole = Qt::UserRole + 1;

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // A slot's row comes (appended) or, for the same connection, is brought up to date; a new
  // connection in a listed slot replaces the old row (the old player has gone).
  void Show(const PlayerRow& row);
  // The slot's row goes; nothing for a slot that is not listed.
  void Remove(int slot);

  const QVector<PlayerRow>& rows() const { return rows_; }
  // The row of a slot, or -1.
  int RowOfSlot(int slot) const;

 private:
  QVector<PlayerRow> rows_;
};

// The filter box's rule: a row shows when any of its columns holds the text, in any letter case.
class PlayerFilterModel final : public QSortFilterProxyModel {
  Q_OBJECT

 public:
  explicit PlayerFilterModel(QObject* parent = nullptr);
};

// The four numbers of a dotted IPv4 address as one, for sorting; 0 for anything else.
std::uint32_t AddressOrder(const QString& address);

// The Ban question about `target`: his name, slot and address, the address part the ban will
// bar, and who else now in play is from there (`others`: the listed players, the target among
// them or not).
QString BanQuestionText(const PlayerRow& target, const QVector<PlayerRow>& others);

}  // namespace parlowen::window
