// A scripted stand-in for the quality analyser, to provoke each failure of
// the protocol. usage: fake_analyser MODE [LOG] [ARG]
//   ok          ready evidence per item, with embedded images to strip
//   wrong-id    a reply with another request id
//   error       {"error": "analyser broke", "id"}
//   short       one item fewer than asked
//   item-id     the last item under another id
//   bad-evidence  the first item's evidence is a string
//   no-items    a reply without "items"
//   silent      reads requests and never answers
//   exit        ends at the first request without answering
//   big         a reply line of exactly ARG bytes with its line feed
//   not-utf8    a reply line with an invalid byte
//   not-json    a reply line that is not JSON
//   crash-on    like ok, but dies when an item's path contains ARG
//   hang-after  like ok for the first ARG requests, then silent
// With LOG, each request's item count is appended to that file as a line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

using nlohmann::ordered_json;

namespace {

void send(const std::string& line) {
  std::string out = line + "\n";
  size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::write(1, out.data() + done, out.size() - done);
    if (n <= 0) std::exit(0);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "ok";
  const std::string log = argc > 2 ? argv[2] : "";
  const std::string arg = argc > 3 ? argv[3] : "";
  std::string line;
  unsigned long requests = 0;
  while (std::getline(std::cin, line)) {
    ordered_json request = ordered_json::parse(line);
    const auto& items = request["items"];
    if (!log.empty()) std::ofstream(log, std::ios::app) << items.size() << "\n";
    ++requests;
    if (mode == "silent") continue;
    if (mode == "hang-after" && requests > std::stoul(arg)) continue;
    if (mode == "exit") return 0;
    if (mode == "crash-on")
      for (const auto& item : items)
        if (item["path"].get<std::string>().find(arg) != std::string::npos) std::abort();
    ordered_json reply = {{"featureDistances", ordered_json::array()}, {"id", request["id"]}};
    ordered_json list = ordered_json::array();
    for (const auto& item : items) {
      ordered_json evidence = {
          {"state", "ready"},
          {"analyzer", "pillow"},
          {"analyzerVersion", "pixel-spike-5"},
          {"path", item["path"]},
          {"thumbnailBase64", "AAAA"},
          {"faces", {{{"box", {0, 0, 1, 1}}, {"cropBase64", "BBBB"}, {"thumbnailBase64", "CCCC"}}, 7}}};
      list.push_back({{"evidence", evidence}, {"id", item["id"]}});
    }
    if (mode == "wrong-id") reply["id"] = "another";
    if (mode == "error") reply = {{"error", "analyser broke"}, {"id", request["id"]}};
    if (mode == "short" && !list.empty()) list.erase(list.size() - 1);
    if (mode == "item-id" && !list.empty()) list.back()["id"] = "someone-else";
    if (mode == "bad-evidence" && !list.empty()) list[0]["evidence"] = "text";
    if (mode != "no-items") reply["items"] = list;
    reply["wallMs"] = 1.5;
    std::string text = reply.dump();
    if (mode == "big") {
      // Pad inside a string so the line stays valid JSON of the exact size.
      const size_t want = std::stoul(arg) - 1;
      text.pop_back();
      text += ",\"pad\":\"";
      text += std::string(want - text.size() - 2, 'x');
      text += "\"}";
    }
    if (mode == "not-utf8") text.insert(text.size() - 1, ",\"bad\":\"\xff\"");
    if (mode == "not-json") text = "this is no reply";
    send(text);
  }
  return 0;
}
