#pragma once
// The JSON texts of tarnholdctl's commands, for every side that answers or
// sends one (the account and storage-service commands, tarnholdctl itself):
// a request and an answer are each one JSON object, an answer at least
// {"ok":bool,"message":text}.
#include <string>

#include <json/json.h>

namespace tarnhold::command {

// {"ok":ok,"message":message}; a command adds members of its own.
Json::Value answer(bool ok, const std::string& message);

// The value as JSON on one line.
std::string toJson(const Json::Value& value);

// Reads a request or an answer. False unless the text is a JSON object, also
// for one nested deeper than the reader allows (the reader throws for that).
bool parseObject(const std::string& text, Json::Value& object);

}  // namespace tarnhold::command
