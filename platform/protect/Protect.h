#pragma once
// Per-user protection of stored secrets (account passwords).
//
// libsodium crypto_secretbox with a 32-byte key in
// $XDG_CONFIG_HOME/TarnholdDisk/key (0600, folder 0700, created on first
// use). The stored form is text: kProtectPrefix followed by Base64 of
// nonce + ciphertext. A value without the prefix, or one that fails to open
// (another user's key, damaged text), is taken as the clear secret itself,
// so files that hold clear passwords stay usable.
#include <string>

namespace tarnhold {

inline constexpr const char* kProtectPrefix = "thp1:";

// The protected form; false (and out untouched) when no key can be had.
bool protectText(const std::string& clear, std::string& protectedText);
// The clear form of a stored value (see above); never fails.
std::string unprotectText(const std::string& stored);
// True when the text has the protected form and opens with this user's key.
bool isProtectedText(const std::string& stored);

// The key file in use (tests).
std::string protectKeyPath();

}  // namespace tarnhold
