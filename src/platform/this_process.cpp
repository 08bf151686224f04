/*
 * Runs a job on a joined pthread with a chosen stack, kills this process at once, and finds the
 * build id of the loaded object holding this code, walking the loaded objects once with
 * dl_iterate_phdr.
 */
#include "platform/this_process.hpp"

#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace platform {

common::Result<void> run_with_stack(size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  if (int e = pthread_attr_init(&attributes); e != 0) return std::unexpected(common::os_error(e));
  // A failed setstacksize skips pthread_create, and its error is returned after the attributes are
  // destroyed.
  int e = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  // Unary + turns the captureless lambda into the plain function pointer that pthread_create
  // takes; the job is reached through its address.
  auto body = +[](void* data) -> void* {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
  };
  if (e == 0) e = pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&job));
  pthread_attr_destroy(&attributes);
  if (e != 0) return std::unexpected(common::os_error(e));
  pthread_join(thread, nullptr);
  return {};
}

void end_abruptly() {
  ::raise(SIGKILL);
  ::_exit(137);
}

namespace {

struct Search {
  uintptr_t address = 0;
  std::optional<std::string> found;
};

// The object whose loaded segments hold `address`, then its GNU build-id note.
int read_build_id(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<Search*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum && !holds; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    holds = ph.p_type == PT_LOAD && search->address >= start && search->address - start < ph.p_memsz;
  }
  // Returning 0 moves to the next object; returning 1 stops the walk, even when the object holding
  // the address has no build id.
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_NOTE) continue;
    const auto* at = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
    const auto* end = at + ph.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      std::memcpy(&note, at, sizeof note);
      const auto* name = at + sizeof note;
      // Name and descriptor are each padded to a multiple of 4 bytes: an n_descsz of 20 takes 20,
      // one of 5 takes 8.
      const auto* desc = name + ((note.n_namesz + 3) & ~3u);
      const auto* next = desc + ((note.n_descsz + 3) & ~3u);
      if (next > end) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0 &&
          note.n_descsz > 0) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (uint32_t b = 0; b < note.n_descsz; ++b) {
          hex += kHex[desc[b] >> 4];
          hex += kHex[desc[b] & 15];
        }
        search->found = std::move(hex);
        return 1;
      }
      at = next;
    }
  }
  return 1;
}

}  // namespace

std::optional<std::string> code_identity() {
  static const std::optional<std::string> identity = [] {
    // The address of read_build_id itself is the one searched, so the object found is the one
    // holding this code.
    Search search{reinterpret_cast<uintptr_t>(&read_build_id), std::nullopt};
    dl_iterate_phdr(read_build_id, &search);
    return search.found;
  }();
  return identity;
}

}  // namespace platform
