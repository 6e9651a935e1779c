// Bound values of the statement executor and the text helpers around them.
#include "common/IniFile.h"
#include "common/TextConv.h"
#include "store/CSQLiteCom.h"

namespace tarnhold {

SqlValue::SqlValue(const std::wstring& v) : kind_(Kind::Text), text_(toUtf8(v)) {}

// Text leaves the switch to reach the secret check: a secret value becomes a fixed mask that does
// not show its length, other text a quoted literal.
std::string SqlValue::logText() const {
  switch (kind_) {
    case Kind::Null: return "NULL";
    case Kind::Integer: return std::to_string(int_);
    case Kind::Text: break;
  }
  if (secret_) return "'****'";
  return "'" + CSQLiteCom::escapeQuote(text_) + "'";
}

// Doubles each single quote, so that it's becomes it''s and cannot end an SQL literal early. The
// caller adds the outer quotes, as logText does.
std::string CSQLiteCom::escapeQuote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

std::wstring CSQLiteCom::escapeQuote(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + 2);
  for (wchar_t c : text) {
    out += c;
    if (c == L'\'') out += L'\'';
  }
  return out;
}

// Each member's own default is passed as the fallback for its key. The host is treated the other
// way round from the URLs: it loses all trailing slashes, so "host//" becomes "host". An empty URL
// stays empty rather than turning into "/".
StoreServerSettings StoreServerSettings::fromIni(const IniFile& ini) {
  StoreServerSettings s;
  s.nodeWebdavUrl = ini.getString("ServerInfo", "NodeWebdavUrl", s.nodeWebdavUrl);
  s.sharedFolderWebdavUrl = ini.getString("ServerInfo", "SharedFolderWebdavUrl", s.sharedFolderWebdavUrl);
  s.storageWebdavHost = ini.getString("ServerInfo", "StorageWebdavHost", s.storageWebdavHost);
  s.notifyUrl = ini.getString("ServerInfo", "NotifyUrl", s.notifyUrl);
  // Every base URL ends in "/": the account's parts are appended to it.
  for (std::string* url : {&s.nodeWebdavUrl, &s.sharedFolderWebdavUrl, &s.notifyUrl})
    if (!url->empty() && url->back() != '/') *url += '/';
  while (!s.storageWebdavHost.empty() && s.storageWebdavHost.back() == '/') s.storageWebdavHost.pop_back();
  return s;
}

}  // namespace tarnhold
