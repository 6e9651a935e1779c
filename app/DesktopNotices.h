#pragma once
// Texts that threads without windows (the drive's mount threads) have for
// the user. A message posted to the main frame carries only numbers, so the
// text waits here and the frame takes it when it handles kMsgDriveNotice;
// on a desktop-less run nobody takes them and they are only logged.
#include <string>
#include <vector>

namespace tarnhold {

// A private message of the main frame of this program's own (not one of
// the menus' or the file manager's).
constexpr unsigned kMsgDriveNotice = 32870;

// Any thread: keeps the text (at most a few are kept) and posts the message.
void postDesktopNotice(const std::string& text);
// The frame: the texts posted since the last call, oldest first.
std::vector<std::string> takeDesktopNotices();

}  // namespace tarnhold
