#pragma once
// The storage-service commands of tarnholdctl: bin, history, link, usage.
// Builds the request from the command line, runs it without a running
// application, and prints the answer.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

namespace tarnhold::cli {

bool isServiceCommandLine(const std::vector<std::string>& args);
// 0 and the request, or 2 after a usage message. Paths on the mounted drive
// (below mountRoot/<letter>/, or "K:\..." / "K:/...") become drive paths.
int buildServiceRequest(const std::vector<std::string>& args, const std::string& mountRoot,
                        const std::function<bool(std::string&)>& readPassword, Json::Value& request);
// Against the store directly (no application runs).
std::string runServiceDirect(const std::string& request);
void printServiceAnswer(const Json::Value& request, const Json::Value& answer);
void printServiceUsage(FILE* out = stderr);

// "K:\docs\a.txt" for a path the user gave; empty when it is on no drive.
std::string toDrivePath(const std::string& userPath, const std::string& mountRoot);

}  // namespace tarnhold::cli
