// A stand-in for the analysis sidecar that misbehaves on cue. It reads
// requests line by line; for the n-th request over all of its runs it
// performs line n of "<argv[0]>.scenario":
//   ok <json>        a proper success reply with that result
//   reply <text>     the text as the reply line, "$ID" replaced by the request id
//   raw <text>       the text as it stands (no id)
//   stray            a stray line, then a proper reply
//   sleep <ms> <action>   waits, then performs the action
//   exit             ends without replying
//   hang             never replies
//   bytes <hex>      writes raw bytes and a line feed
//   deaf             a proper reply, then stops reading (closes its input)
//                    while staying alive
//   await <path> <action>   waits until the file exists, then performs the
//                    action (a test makes its change meanwhile)
//   echo <status>    answers every item of params.items in order: a
//                    metadata object with that status, or, for an item with
//                    a "thumbnail_path", that status after writing a few
//                    bytes there
// Requests past the last line get {"n": <index>}. A request whose params hold
// "fake_action" performs that action instead of its scenario line: a test
// whose children may be killed before they read their request cannot rely on
// the count of requests read. Every request is logged to "<argv[0]>.log" as
// "<pid> <request line>".
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

std::string base;

size_t logged_requests() {
  std::ifstream f(base + ".log");
  size_t n = 0;
  std::string l;
  while (std::getline(f, l)) ++n;
  return n;
}

void say(const std::string& line) {
  std::string out = line + "\n";
  ssize_t w = ::write(1, out.data(), out.size());
  (void)w;
}

std::string ok_reply(const std::string& id, const std::string& result) {
  return R"({"protocol_version":1,"request_id":")" + id + R"(","ok":true,"result":)" + result + "}";
}

std::string echo_result(const nlohmann::json& request, const std::string& status) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& item : request["params"]["items"]) {
    nlohmann::json e = {{"id", item["id"]}};
    if (item.contains("thumbnail_path")) {
      std::ofstream(item["thumbnail_path"].get<std::string>(), std::ios::binary) << "\xff\xd8 thumbnail \xff\xd9";
      e["status"] = status;
    } else {
      e["metadata"] = {{"status", status}, {"capture_times", nlohmann::json::array()}, {"geo", nullptr}};
    }
    items.push_back(e);
  }
  return nlohmann::json{{"items", items}}.dump();
}

void perform(std::string action, const std::string& id, size_t index, const nlohmann::json& request) {
  std::string verb = action.substr(0, action.find(' '));
  std::string rest = action.size() > verb.size() ? action.substr(verb.size() + 1) : "";
  if (verb == "ok") {
    say(ok_reply(id, rest));
  } else if (verb == "reply") {
    for (size_t p; (p = rest.find("$ID")) != std::string::npos;) rest.replace(p, 3, id);
    say(rest);
  } else if (verb == "raw") {
    say(rest);
  } else if (verb == "stray") {
    say("warming up the codecs");
    say(ok_reply(id, "{}"));
  } else if (verb == "sleep") {
    auto sp = rest.find(' ');
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest.substr(0, sp))));
    perform(sp == std::string::npos ? "ok {}" : rest.substr(sp + 1), id, index, request);
  } else if (verb == "await") {
    auto sp = rest.find(' ');
    while (::access(rest.substr(0, sp).c_str(), F_OK) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    perform(sp == std::string::npos ? "ok {}" : rest.substr(sp + 1), id, index, request);
  } else if (verb == "echo") {
    say(ok_reply(id, echo_result(request, rest)));
  } else if (verb == "exit") {
    _exit(0);
  } else if (verb == "hang") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } else if (verb == "deaf") {
    // Stop reading before answering, so the client's next write always finds
    // the pipe closed, however the two processes are scheduled.
    ::close(0);
    say(ok_reply(id, "{}"));
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  } else if (verb == "bytes") {
    std::string bytes;
    for (size_t i = 0; i + 1 < rest.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16)));
    say(bytes);
  } else {
    say(ok_reply(id, "{\"n\":" + std::to_string(index) + "}"));
  }
}

}  // namespace

int main(int, char** argv) {
  base = argv[0];
  std::vector<std::string> scenario;
  {
    std::ifstream f(base + ".scenario");
    for (std::string l; std::getline(f, l);) scenario.push_back(l);
  }
  for (std::string line; std::getline(std::cin, line);) {
    size_t index = logged_requests();
    std::ofstream(base + ".log", std::ios::app) << getpid() << " " << line << "\n";
    std::string id;
    nlohmann::json request;
    try {
      request = nlohmann::json::parse(line);
      id = request.at("request_id").get<std::string>();
    } catch (...) {
    }
    std::string action = index < scenario.size() ? scenario[index] : "";
    if (request.is_object() && request["params"].is_object() && request["params"]["fake_action"].is_string())
      action = request["params"]["fake_action"].get<std::string>();
    perform(action, id, index, request);
  }
  return 0;
}
