// The programs' heap turns to huge pages once it holds a large company.
//
// A save of a large company builds a whole new tree of millions of small
// values, and the page faults of that fresh memory were most of its time:
// on a 20,000-document company a save of changes spent more time in the
// kernel mapping 4 KiB pages than in the guards. Huge pages fault 512 times
// less often. But a heap in huge pages from the start holds a 2 MiB page
// wherever the window's toolkit touched a few bytes: with an empty company
// the program's process stayed half as large again as a bare web-view
// window's. So every arena maps its memory through the hook below, which
// asks for huge pages for all the heap has mapped once it has grown past
// what an empty or a small company needs, and for all it maps after. Where
// the system turns huge pages off, the advice does nothing.
#include <jemalloc/jemalloc.h>
#include <sys/mman.h>

#include <array>
#include <cstddef>
#include <mutex>

namespace {

// A 2,000-document company's save stays below this; a 20,000-document one
// passes it in its first save.
constexpr std::size_t kLargeHeap = std::size_t{256} << 20;

struct Region {
  void* start;
  std::size_t size;
};

// jemalloc keeps what it mapped and grows each arena by ever larger steps,
// so a heap of many gigabytes is a few hundred regions.
constexpr std::size_t kMostRegions = 4096;

std::mutex regions_lock;
std::array<Region, kMostRegions> regions;
std::size_t region_count = 0;
std::size_t mapped = 0;
bool huge = false;

extent_hooks_t* jemalloc_hooks = nullptr;
extent_hooks_t hooks;

void advise_huge(const Region& region) { madvise(region.start, region.size, MADV_HUGEPAGE); }

void mapped_region(Region region) {
  std::lock_guard<std::mutex> held(regions_lock);
  mapped += region.size;
  if (huge) {
    advise_huge(region);
    return;
  }
  if (region_count < regions.size()) regions[region_count++] = region;
  if (mapped < kLargeHeap) return;
  huge = true;
  for (std::size_t i = 0; i < region_count; ++i) advise_huge(regions[i]);
}

void* map(extent_hooks_t*, void* wanted, std::size_t size, std::size_t alignment, bool* zero, bool* commit,
          unsigned arena) {
  void* start = jemalloc_hooks->alloc(jemalloc_hooks, wanted, size, alignment, zero, commit, arena);
  if (start != nullptr) mapped_region({start, size});
  return start;
}

// The arena of the largest allocations (a company's whole text) is made on
// its first use; one allocation of that size makes it now.
void make_oversize_arena() {
  std::size_t oversize = 0;
  std::size_t length = sizeof(oversize);
  if (mallctl("opt.oversize_threshold", &oversize, &length, nullptr, 0) != 0 || oversize == 0) return;
  if (void* first = mallocx(oversize, 0)) dallocx(first, 0);
}

// Before the program's threads: setting an arena's hooks creates the arena,
// so every arena a thread can be given maps through them.
bool install_hooks() {
  std::size_t length = sizeof(jemalloc_hooks);
  if (mallctl("arena.0.extent_hooks", &jemalloc_hooks, &length, nullptr, 0) != 0) return false;
  hooks = *jemalloc_hooks;
  hooks.alloc = map;
  make_oversize_arena();
  unsigned arenas = 0;
  length = sizeof(arenas);
  if (mallctl("arenas.narenas", &arenas, &length, nullptr, 0) != 0) return false;
  std::size_t mib[3];
  std::size_t depth = 3;
  if (mallctlnametomib("arena.0.extent_hooks", mib, &depth) != 0) return false;
  extent_hooks_t* ours = &hooks;
  for (unsigned arena = 0; arena < arenas; ++arena) {
    mib[1] = arena;
    mallctlbymib(mib, depth, nullptr, nullptr, &ours, sizeof(ours));
  }
  return true;
}

const bool installed = install_hooks();

}  // namespace
