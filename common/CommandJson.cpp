/*
 * Writes, reads and type-checks the JSON objects of the commands. A received text goes through
 * parseObject first and then checkMembers; once both succeed, the members named by the rules can
 * be read as their expected types without JsonCpp throwing. No function keeps state between calls.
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
  // Valid JSON is not enough: "[1]" parses, yet it is refused here, and object is then left
  // holding the array.
  return parsed && object.isObject();
}

namespace {

bool hasType(const Json::Value& v, MemberType type) {
  switch (type) {
    case MemberType::Text: return v.isString();
    // JsonCpp also counts a real without a fraction, so 3.0 passes as 3 does, while 3.5 does not.
    case MemberType::Integer: return v.isInt();
    case MemberType::Count: return v.isUInt64();
    case MemberType::Flag: return v.isBool();
    case MemberType::Texts:
      if (!v.isArray()) return false;
      for (const Json::Value& e : v)
        if (!e.isString()) return false;
      return true;
  }
  return false;
}

const char* typeWords(MemberType type) {
  switch (type) {
    case MemberType::Text: return "a text";
    case MemberType::Integer: return "a whole number";
    case MemberType::Count: return "a whole number from 0";
    case MemberType::Flag: return "true or false";
    case MemberType::Texts: return "a list of texts";
  }
  return "something else";
}

}  // namespace

std::string checkMembers(const Json::Value& request, std::initializer_list<MemberRule> rules) {
  if (!request.isObject()) return "The request is not understood.";
  for (const MemberRule& rule : rules) {
    // Presence is tested first because an absent member reads as null, which no rule type accepts;
    // a member sent as null is therefore refused.
    if (!request.isMember(rule.name) || hasType(request[rule.name], rule.type)) continue;
    return std::string("The member \"") + rule.name + "\" of the request must be " + typeWords(rule.type) + ".";
  }
  return "";
}

std::string commandOf(const Json::Value& request) {
  if (!request.isObject() || !request.isMember("command") || !request["command"].isString()) return "";
  return request["command"].asString();
}

}  // namespace tarnhold::command
