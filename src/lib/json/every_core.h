#pragma once

#include <cstddef>
#include <functional>

namespace ondrix {

// Runs part(0) … part(count - 1), each once, on up to every core: the caller's
// thread and command threads take the next part until none is left. Once all
// have ended, the failure of the lowest-numbered part that failed is rethrown,
// the one a single thread working in order would have met first. A thread the
// system refuses only means fewer hands.
void on_every_core(std::size_t count, const std::function<void(std::size_t)>& part);

}  // namespace ondrix
