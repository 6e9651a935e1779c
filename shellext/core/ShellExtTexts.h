#pragma once
// The extension's string table in its two languages, by resource number.
#include <string>

namespace tarnhold::shellext {

enum class Language { Neutral, Japanese };

// Japanese when the messages locale (LC_ALL, else LC_MESSAGES, else LANG)
// begins with "ja"; otherwise the neutral table.
Language languageFromEnvironment();

// The text of a string id; empty for an unknown id.
std::string loadText(int id, Language language);

// Shown instead of a command while the program does not run; not one of
// the numbered texts of the menu.
inline constexpr int kTextNotRunning = 1090;

}  // namespace tarnhold::shellext
