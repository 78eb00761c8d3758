#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace ondrix {

// A SHA-256 digest fed in pieces, for files too large to hold at once.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // The lower-case hexadecimal digest of everything fed so far.
  std::string hex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace ondrix
