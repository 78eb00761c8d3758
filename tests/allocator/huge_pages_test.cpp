// The programs' heap, with its hooks linked in as the programs link them:
// which of its memory asks the kernel for huge pages. Each test runs in a
// process of its own, so each starts with a small heap.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Whether the mapping holding `address` asks for huge pages ("hg" in its
// VmFlags), as the kernel reports it.
bool advised_huge(const void* address) {
  const auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.find(" hg") != std::string::npos;
    }
  }
  ADD_FAILURE() << "no mapping holds the address";
  return false;
}

// Small values, as a parsed company is made of, up to about `bytes`.
std::vector<void*> small_values(std::size_t bytes) {
  std::vector<void*> values;
  values.reserve(bytes / 64);
  for (std::size_t held = 0; held < bytes; held += 64) values.push_back(std::malloc(64));
  return values;
}

void release(std::vector<void*>& values) {
  for (void* value : values) std::free(value);
  values.clear();
}

TEST(HeapHugePagesTest, AnEmptyOrSmallCompanysHeapAsksForNone) {
  std::vector<void*> values = small_values(std::size_t{64} << 20);
  void* large = std::malloc(std::size_t{16} << 20);
  EXPECT_FALSE(advised_huge(values.front()));
  EXPECT_FALSE(advised_huge(values.back()));
  EXPECT_FALSE(advised_huge(large));
  std::free(large);
  release(values);
}

TEST(HeapHugePagesTest, PastALargeCompanysSizeAllTheHeapMappedAndMapsAsksForThem) {
  std::vector<void*> before = small_values(std::size_t{16} << 20);
  std::vector<void*> growth = small_values(std::size_t{400} << 20);
  std::vector<void*> after = small_values(std::size_t{16} << 20);
  void* large = std::malloc(std::size_t{64} << 20);
  // The few megabytes the heap began with, before its hooks, stay as they were.
  EXPECT_TRUE(advised_huge(before.back()));
  EXPECT_TRUE(advised_huge(after.back()));
  EXPECT_TRUE(advised_huge(large));
  std::free(large);
  release(after);
  release(growth);
  release(before);
}

}  // namespace
