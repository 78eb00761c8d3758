/*
 * Turns a code and its salt into a fixed-size hash and compares hashes, throwing when OpenSSL
 * reports a failure so that unfilled bytes are never used.
 */
#include "cost_access/pin_hash.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace ondrix {
namespace {

// The count is not stored beside the hash, so changing it would make every code already configured
// stop matching.
constexpr int kIterations = 120'000;

}  // namespace

PinHash derive_pin_hash(std::string_view code, std::string_view salt) {
  PinHash hash{};
  if (PKCS5_PBKDF2_HMAC(code.data(), static_cast<int>(code.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()),
                        kIterations, EVP_sha256(), static_cast<int>(hash.size()), hash.data()) != 1) {
    throw std::runtime_error("dérivation du code impossible");
  }
  return hash;
}

std::string new_cost_salt() {
  std::string salt(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1) {
    throw std::runtime_error("source aléatoire indisponible");
  }
  return salt;
}

bool same_hash(std::string_view stored, const PinHash& derived) {
  // The comparison below reads the derived length from both sides, so a shorter stored value must
  // be turned away first.
  if (stored.size() != derived.size()) return false;
  return CRYPTO_memcmp(stored.data(), derived.data(), derived.size()) == 0;
}

std::string_view hash_bytes(const PinHash& hash) {
  // The view points into the given hash and must not outlive it.
  return std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
}

}  // namespace ondrix
