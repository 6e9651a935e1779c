/*
 * Shows Qt views a snapshot of the accounts: rebuild copies the map's items, and later changes to
 * the map stay invisible until the next rebuild. A rename goes from setData to the installed
 * renamer, and only its consent changes the copied row. The proxy sorts on the display text that
 * data returns for the sorted column.
 */
#include "app/gui/AccountListModel.h"

#include "app/gui/FrameRules.h"
#include "app/gui/GuiContext.h"
#include "common/TextConv.h"

namespace tarnhold::gui {
namespace {

QString q(const std::wstring& w) { return QString::fromStdString(toUtf8(w)); }

// The image list, in its order: 151, 195, 202, 196, 201, then the devices.
constexpr int kImageIds[] = {151, 195, 202, 196, 201, 191, 193, 187, 188, 192, 189, 190, 194};

}  // namespace

CAccountListModel::CAccountListModel(QObject* parent) : QAbstractTableModel(parent) {}

void CAccountListModel::rebuild(const AccountsMap& accounts) {
  beginResetModel();
  items_.clear();
  for (const auto& [name, item] : accounts) items_.push_back(item);
  endResetModel();
}

int CAccountListModel::rowCount(const QModelIndex& parent) const {
  // A table has no child rows, so a valid parent gets 0; columnCount follows the same rule.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int CAccountListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

int CAccountListModel::kindCode(int kind) {
  if (kind == kKindNode) return -4;
  if (kind == kKindSharedFolder) return -6;
  return -8;
}

// The local value is an index into kImageIds, not an icon number. A node adds 4 to its device
// type: type 1 gives index 5, icon 191, and type 8 gives index 12, icon 194. Type 9 gives 13, past
// the end, and falls back to 151. Changing the order of the table changes these icons.
int CAccountListModel::iconIdOf(const NodeItem& item) {
  int image = 4;
  if (item.type == kKindSharedFolder) image = 3;
  else if (item.type == kKindNode) image = item.deviceType + 4;
  if (image < 0 || image >= static_cast<int>(std::size(kImageIds))) return 151;
  return kImageIds[image];
}

const NodeItem* CAccountListModel::itemAt(int row) const {
  if (row < 0 || row >= static_cast<int>(items_.size())) return nullptr;
  return &items_[static_cast<std::size_t>(row)];
}

QVariant CAccountListModel::data(const QModelIndex& index, int role) const {
  const NodeItem* item = itemAt(index.row());
  if (!item) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      if (index.column() == 0) return q(item->displayName);
      if (index.column() == 1) return deviceName(item->deviceType);
      return q(item->accountName);
    case Qt::DecorationRole:
      return index.column() == 0 ? QVariant(iconById(iconIdOf(*item))) : QVariant();
    case kKindCodeRole: return kindCode(item->type);
    case kDisplayNameRole: return q(item->displayName);
    default: return {};
  }
}

QVariant CAccountListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    //% "Name"
    case 0: return qtTrId("IDS_LIST_COL_NAME");
    //% "Device"
    case 1: return qtTrId("IDS_LIST_COL_DEVICE");
    //% "User Name"
    case 2: return qtTrId("IDS_LIST_COL_USER_NAME");
    default: return {};
  }
}

Qt::ItemFlags CAccountListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // Matches the column test in setData, so an editor opens only where a rename can be taken.
  if (index.column() == 0) f |= Qt::ItemIsEditable;
  return f;
}

// Without a renamer, or when it refuses, the row keeps its old name and the view is told false.
// The accounts map is not changed here; that is left to the renamer.
bool CAccountListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != 0 || !renamer_) return false;
  const NodeItem* item = itemAt(index.row());
  if (!item) return false;
  QString oldName = q(item->displayName);
  QString newName = value.toString();
  if (!renamer_(oldName, newName)) return false;
  items_[static_cast<std::size_t>(index.row())].displayName = fromUtf8(newName.toStdString());
  emit dataChanged(index, index);
  return true;
}

int CAccountSortProxy::compareTexts(const QString& a, const QString& b) {
  // The cast gives all three values one type, which the list form of std::min needs. For "Disk"
  // and "DISK2" n is 4, and the result is 0.
  int n = std::min({a.size(), b.size(), qsizetype(256)});
  return QStringView(a).left(n).compare(QStringView(b).left(n), Qt::CaseInsensitive);
}

bool CAccountSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  return compareTexts(left.data(Qt::DisplayRole).toString(), right.data(Qt::DisplayRole).toString()) < 0;
}

}  // namespace tarnhold::gui
