#pragma once
// The account list as a model: one row per account of the accounts map
// (copied at every rebuild), columns "Name", "Device", "User Name", and the
// sort proxy with the list's comparison rule.
#include <QAbstractTableModel>
#include <QSortFilterProxyModel>
#include <functional>
#include <vector>

#include "accounts/NodeItem.h"

namespace tarnhold::gui {

class CAccountListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The kind code of an entry (the item data of the list): -4 node, -6
  // shared folder, -8 storage account.
  static constexpr int kKindCodeRole = Qt::UserRole + 1;
  static constexpr int kDisplayNameRole = Qt::UserRole + 2;

  using Renamer = std::function<bool(const QString& oldName, const QString& newName)>;

  explicit CAccountListModel(QObject* parent = nullptr);
  void rebuild(const AccountsMap& accounts);
  void setRenamer(Renamer renamer) { renamer_ = std::move(renamer); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  const NodeItem* itemAt(int row) const;
  static int kindCode(int kind);
  // The icon number of an account: 196 shared folder, 201 storage, the
  // device's icon for a node.
  static int iconIdOf(const NodeItem& item);

 private:
  std::vector<NodeItem> items_;
  Renamer renamer_;
};

// Texts compared case-insensitively over the length of the shorter one (at
// most 256 characters), so a text that begins another compares equal.
class CAccountSortProxy : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  static int compareTexts(const QString& a, const QString& b);

 protected:
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

}  // namespace tarnhold::gui
