#pragma once
// The program's life on a desktop: Qt's application object, the string
// tables, the front and its windows around CSkyloomApp::run.
#include <string>
#include <vector>

#include "accounts/NodeAddDlg.h"
#include "common/IniFile.h"

namespace tarnhold {
class CSkyloomApp;
class CSQLiteCom;
class StoreAdapter;

int runDesktop(int argc, char** argv, CSkyloomApp& app, StoreAdapter& adapter, CSQLiteCom& store,
               IAccountHost* host, const AccountSettings& settings, const IniFile& ini,
               const std::vector<std::string>& args);
}  // namespace tarnhold
