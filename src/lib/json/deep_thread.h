#pragma once

#include <functional>

#include <pthread.h>

namespace ondrix {

// Starts a thread with the stack every command needs for the deepest value
// it may handle (kCommandStack); the default stack follows the user's limits
// and would let one deep company end the process. Throws std::system_error
// when no thread can be made.
pthread_t start_command_thread(std::function<void()> body, bool detached);

}  // namespace ondrix
