#pragma once
// The storage-service windows, one entry point each. The main frame opens
// them (its handlers of the shell extension's messages and its menus); each
// is modeless, created on first use and reused, and returns its window.
#include <QWidget>

#include <functional>

#include "common/Types.h"

namespace tarnhold {
class CSQLiteCom;
struct ServiceSettings;
}

namespace tarnhold::ui {

// Recycle bin (dialog 162). mountRoot: where the drives are mounted (drops
// from elsewhere are refused). openHistory: how "Show History" opens a
// file's history (the main frame's message 32781); empty: openFileHistory.
QWidget* openRecycleBin(QWidget* parent, CSQLiteCom& store, const std::string& mountRoot,
                        std::function<void(FileInfoId)> openHistory = {});
// File history of one record (dialog 1009); one window per record.
QWidget* openFileHistory(QWidget* parent, CSQLiteCom& store, FileInfoId fileInfoId);
// History limit of the record's account (dialog 111); one window.
QWidget* openHistoryLimit(QWidget* parent, CSQLiteCom& store, FileInfoId fileInfoId);
// Creation of a public link for a file or folder record (dialog 158).
// openList: "Open List" (message 32782); empty: openPublicLinkList.
QWidget* openPublicLinkCreate(QWidget* parent, CSQLiteCom& store, const ServiceSettings& settings,
                              FileInfoId fileInfoId, std::function<void()> openList = {});
// Public-link management (dialog 205); one window, reloaded on every request.
QWidget* openPublicLinkList(QWidget* parent, CSQLiteCom& store, const ServiceSettings& settings);
// Disk properties of a drive letter (dialog 112, message 32784); one window.
QWidget* openDiskProperty(QWidget* parent, CSQLiteCom& store, char driveLetter);

}  // namespace tarnhold::ui
