#include "agent/main/thread_start.hpp"

#include <pthread.h>

#include <memory>

namespace qv {

namespace {

// A connection needs little stack: buffers live on the heap. Sanitizers need
// more. On Windows the executable's default (reserved, not committed) stays.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kStack = 8u << 20;
#else
constexpr std::size_t kStack = 512u << 10;
#endif

void* trampoline(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

bool startThread(std::function<void()> body) {
  auto* heap = new std::function<void()>(std::move(body));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
#ifndef _WIN32
  pthread_attr_setstacksize(&attr, kStack);
#endif
  pthread_t t;
  int rc = pthread_create(&t, &attr, trampoline, heap);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete heap;
    return false;
  }
  return true;
}

}  // namespace qv
