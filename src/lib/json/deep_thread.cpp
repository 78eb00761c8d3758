/*
 * Starts threads with a stack of kCommandStack bytes and passes each its body through the single
 * raw pointer pthreads allows.
 */
#include "lib/json/deep_thread.h"

#include "lib/json/json_depth.h"

#include <memory>
#include <system_error>

namespace ondrix {
namespace {

// Takes ownership of the body, which is freed when it returns. An exception must not leave the
// body, since it would end the process.
void* run_thread_body(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

}  // namespace

pthread_t start_command_thread(std::function<void()> body, bool detached) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kCommandStack);
  if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, run_thread_body, owned.get());
  pthread_attr_destroy(&attr);
  if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  // From here the new thread owns the body and may already have freed it; release() only forgets
  // the pointer. When creation fails, the throw above leaves it owned here, and it is freed.
  owned.release();
  return thread;
}

}  // namespace ondrix
