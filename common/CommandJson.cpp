/*
 * Builds, writes and reads the commands' JSON messages with jsoncpp, keeping no state between
 * calls.
 */
#include "common/CommandJson.h"

#include <exception>
#include <sstream>

namespace tarnhold::command {

Json::Value answer(bool ok, const std::string& message) {
  Json::Value a(Json::objectValue);
  a["ok"] = ok;
  a["message"] = message;
  return a;
}

std::string toJson(const Json::Value& value) {
  Json::StreamWriterBuilder b;
  // An empty indentation makes the writer leave out line breaks.
  b["indentation"] = "";
  return Json::writeString(b, value);
}

bool parseObject(const std::string& text, Json::Value& object) {
  Json::CharReaderBuilder rb;
  std::string errors;
  std::istringstream in(text);
  bool parsed = false;
  try {
    parsed = Json::parseFromStream(rb, in, &object, &errors);
  } catch (const std::exception&) {
    parsed = false;
  }
  // The text [1] parses but is refused here, and object then holds the array.
  return parsed && object.isObject();
}

}  // namespace tarnhold::command
