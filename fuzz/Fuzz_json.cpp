// The JSON envelopes of the web APIs and of the notification channel.
#include <json/json.h>

#include <cstdint>
#include <string>

#include "sync/CNotifyThread.h"
#include "transport/WebApi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  tarnhold::FileControllerResult result;
  // The status is fixed at 200, so the verdict depends on the body; an accepted body must carry
  // result code "100".
  if (tarnhold::checkFileControllerResult(200, body, &result) && result.resultCode != "100") __builtin_trap();
  tarnhold::checkRecycleBinResult(200, body, &result);
  Json::Value value;
  // An accepted body must parse to a JSON object, not an array or a bare value.
  if (tarnhold::CNotifyThread::CheckPostResult(body, 200, value) && !value.isObject()) __builtin_trap();
  return 0;
}
