#pragma once

#include <cstddef>
#include <functional>
#include <optional>

namespace ondrix {

// Runs part(0) … part(count - 1), each once, on up to every core: the caller's
// thread and command threads take the next part until none is left. Once all
// have ended, the failure of the lowest-numbered part that failed is rethrown,
// the one a single thread working in order would have met first. A thread the
// system refuses only means fewer hands.
void on_every_core(std::size_t count, const std::function<void(std::size_t)>& part);

// Runs each(0) … each(count - 1), each once, on up to every core, a thread
// taking a few hundred indices at a time rather than one; as on_every_core,
// the failure of the lowest index that failed is rethrown.
void each_on_every_core(std::size_t count, const std::function<void(std::size_t)>& each);

// The lowest index below count for which holds(index) is true, judged on up
// to every core: the index a loop in order would stop at. `holds` may only
// read, since indices past the one a loop would stop at are judged too, or
// skipped once a lower one is known to hold.
std::optional<std::size_t> first_on_every_core(std::size_t count, const std::function<bool(std::size_t)>& holds);

}  // namespace ondrix
