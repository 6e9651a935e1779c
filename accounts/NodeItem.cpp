/*
 * Builds a NodeItem from one store row, whose columns all arrive as text.
 */
#include "accounts/NodeItem.h"

#include <cstdlib>

#include "common/TextConv.h"

namespace tarnhold {
namespace {
std::string col(const ResultRow& row, const char* name) {
  // A missing column reads as empty text, which atoi turns into 0, so an incomplete row still
  // gives an item.
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}
}  // namespace

NodeItem NodeItem::fromRow(const ResultRow& row) {
  NodeItem n;
  n.displayName = fromUtf8(col(row, "display_name"));
  n.type = std::atoi(col(row, "type").c_str());
  n.nodeName = fromUtf8(col(row, "node_name"));
  n.accountName = fromUtf8(col(row, "account_name"));
  n.password = col(row, "password");
  n.rootDir = fromUtf8(col(row, "root_dir"));
  n.deviceType = std::atoi(col(row, "device_type").c_str());
  n.accountInfoId = static_cast<AccountId>(std::atol(col(row, "account_info_id").c_str()));
  std::string letter = col(row, "drive_letter");
  // Only the first character counts; 0 stands for no letter.
  n.driveLetter = letter.empty() ? 0 : letter[0];
  return n;
}

}  // namespace tarnhold
