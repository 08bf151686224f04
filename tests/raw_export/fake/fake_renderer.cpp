// A scripted stand-in for the RAW renderer, to provoke the driver's failure
// paths. Its script is JSON appended to its own file after a marker line, so
// each test installs a program with its own bytes:
//
//   {"reply": text with $ID for the request's id, "size": N (a valid reply
//    padded to exactly N bytes), "exit": status, "stderr": bytes to write
//    there first, "sleep": seconds before answering, "pidFile": path where
//    the process id is written at start, "holdRenders": a folder (a render,
//    not a capabilities request, answers only once it takes a ticket: it
//    renames one "ticket-*" file there to "taken-<pid>", so each ticket lets
//    exactly one render through; a file "open" there lets all through)}
//
// Without "reply" or "size" it echoes the request and GLIBC_TUNABLES.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

// Waits for a ticket of `folder` (see above).
void hold(const std::filesystem::path& folder) {
  const auto taken = folder / ("taken-" + std::to_string(getpid()));
  for (;;) {
    std::error_code error;
    if (std::filesystem::exists(folder / "open", error)) return;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (!entry.path().filename().string().starts_with("ticket-")) continue;
      // Only one rename of a ticket succeeds.
      if (std::rename(entry.path().c_str(), taken.c_str()) == 0) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main() {
  std::ifstream self("/proc/self/exe", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const std::string marker = "\n#NORVALE-FAKE-SCRIPT\n";
  const size_t at = bytes.rfind(marker);
  const nlohmann::json script =
      at == std::string::npos ? nlohmann::json::object() : nlohmann::json::parse(bytes.substr(at + marker.size()));

  if (script.contains("pidFile")) std::ofstream(script["pidFile"].get<std::string>()) << getpid();
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  const nlohmann::json request = nlohmann::json::parse(input, nullptr, false);
  const std::string id = request.is_object() && request.contains("id") ? request["id"].get<std::string>() : "";

  if (script.contains("stderr")) {
    const std::string noise(script["stderr"].get<size_t>(), 'e');
    for (size_t done = 0; done < noise.size();) done += static_cast<size_t>(write(2, noise.data() + done, noise.size() - done));
  }
  if (script.contains("holdRenders") && request.is_object() && request.value("mode", "") == "render")
    hold(script["holdRenders"].get<std::string>());
  if (script.contains("sleep")) std::this_thread::sleep_for(std::chrono::seconds(script["sleep"].get<int>()));

  std::string reply;
  if (script.contains("size")) {
    const std::string head = "{\"id\":\"" + id + "\",\"pad\":\"";
    const size_t size = script["size"].get<size_t>();
    reply = head + std::string(size - head.size() - 2, 'x') + "\"}";
  } else if (script.contains("reply")) {
    reply = script["reply"].get<std::string>();
    for (size_t p; (p = reply.find("$ID")) != std::string::npos;) reply.replace(p, 3, id);
  } else {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    reply = nlohmann::json{{"id", id}, {"echo", request}, {"tunables", tunables ? tunables : ""}}.dump();
  }
  for (size_t done = 0; done < reply.size();) {
    const ssize_t n = write(1, reply.data() + done, reply.size() - done);
    if (n <= 0) return 9;
    done += static_cast<size_t>(n);
  }
  return script.value("exit", 0);
}
