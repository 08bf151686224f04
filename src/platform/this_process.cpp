#include "platform/this_process.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

common::Result<void> run_with_stack(size_t stack_bytes, const std::function<void()>& job) {
  pthread_attr_t attributes;
  if (int e = pthread_attr_init(&attributes); e != 0) return std::unexpected(common::os_error(e));
  int e = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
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

}  // namespace platform
