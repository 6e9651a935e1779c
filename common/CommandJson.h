#pragma once
// The JSON texts of tarnholdctl's commands, for every side that answers or
// sends one (the account and storage-service commands, tarnholdctl itself):
// a request and an answer are each one JSON object, an answer at least
// {"ok":bool,"message":text}.
#include <initializer_list>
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

// The type a command reads a member of its request as.
enum class MemberType {
  Text,     // a JSON string
  Integer,  // a whole number that fits a 32-bit int
  Count,    // a whole number from 0 that fits 64 bits
  Flag,     // true or false
  Texts,    // an array of strings
};

struct MemberRule {
  const char* name;
  MemberType type;
};

// Requests come from any program that can reach the socket, and JsonCpp
// throws when a value is read as a type it does not have: every command
// checks its request against the rules of the members it reads before it
// reads one. Returns the refusal for the first member present with another
// type ("The member \"device\" must be a whole number."), or empty text.
// Absent members are fine (each command has its defaults), and so are
// members no rule names (nobody reads them).
std::string checkMembers(const Json::Value& request, std::initializer_list<MemberRule> rules);

// The request's "command" when it is a text, else empty text.
std::string commandOf(const Json::Value& request);

}  // namespace tarnhold::command
