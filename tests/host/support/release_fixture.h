/*
 * Supplies the signed manifests and the HTTPS server that update tests run against. SigningKey
 * signs a payload and wraps both as Base64, while ReleaseServer makes its certificates with the
 * openssl command, starts a Node script and learns its port through a pipe. After that, tests
 * steer the server and read its request log through files in its www folder.
 */
#pragma once

#include "lib/base/base64.h"
#include "lib/base/sha256.h"
#include "support/local_folder_fixture.h"
#include "updates/release_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace ondrix::updates::testing {

using nlohmann::json;

// A throwaway RSA key: its PKCS#1 public half for the verifier, the pair to sign with.
struct SigningKey {
  // EVP_PKEY_free is the deleter, so copies of a SigningKey share one key, released with the last
  // copy.
  std::shared_ptr<EVP_PKEY> pair;
  std::string public_der;

  static SigningKey generate(unsigned bits) {
    EVP_PKEY* key = EVP_RSA_gen(bits);
    SigningKey made{std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free), {}};
    unsigned char* der = nullptr;
    std::size_t length = 0;
    // For RSA, "type-specific" gives the bare PKCS#1 structure rather than the general
    // SubjectPublicKeyInfo wrapping.
    OSSL_ENCODER_CTX* encoder = OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "DER", "type-specific", nullptr);
    // A null der makes the encoder allocate the buffer, which is why it is copied and then
    // released with OPENSSL_free.
    OSSL_ENCODER_to_data(encoder, &der, &length);
    OSSL_ENCODER_CTX_free(encoder);
    made.public_der.assign(reinterpret_cast<char*>(der), length);
    OPENSSL_free(der);
    return made;
  }

  std::string sign(const std::string& bytes) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, pair.get());
    std::size_t length = 0;
    // With no output buffer this call only reports the room needed; the second one signs and sets
    // the real length, to which the string is then cut. A 3072-bit key gives 384 bytes.
    EVP_DigestSign(context, nullptr, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string signature(length, '\0');
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(context);
    signature.resize(length);
    return signature;
  }

  // The manifest envelope of a payload, signed over the payload's own bytes.
  json envelope(const std::string& payload_bytes) const {
    return {{"format", 1}, {"payload", base64_encode(payload_bytes)}, {"signature", base64_encode(sign(payload_bytes))}};
  }
};

inline int run(const std::string& command) { return std::system(command.c_str()); }

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A missing file reads as an empty string, so requests() is empty between forget_requests() and
// the next request.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A release server on 127.0.0.1 with a certificate from a throwaway authority
// made for the test; nothing is installed on the system.
class ReleaseServer {
 public:
  explicit ReleaseServer(const std::filesystem::path& folder) : folder_(folder) {
    const std::string f = folder.string();
    std::filesystem::create_directories(folder / "www");
    // The steps are joined by &&, so the first failure ends the chain and makes run() nonzero. The
    // folder stands in single quotes, so its path must not contain one.
    const std::string make =
        "cd '" + f + "' && "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=ondrix-test-ca "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > server.ext && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile server.ext >/dev/null 2>&1";
    if (run(make) != 0) throw std::runtime_error("could not make the test authority");
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string script = std::string(ONDRIX_SOURCE_DIR) + "/tests/host/support/release_server.js";
      const std::string www = (folder / "www").string(), pem = (folder / "server.pem").string(),
                        key = (folder / "server.key").string();
      ::execlp("node", "node", script.c_str(), www.c_str(), pem.c_str(), key.c_str(), nullptr);
      // Reached only when execlp fails; _exit leaves without running the exit handlers copied from
      // the test process.
      _exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end, so a child that dies before printing gives end of
    // file and n is 0, instead of a read that waits for ever. The last byte of the buffer stays
    // zero to end the text for atoi.
    char buffer[32] = {};
    ssize_t n = ::read(out[0], buffer, sizeof buffer - 1);
    ::close(out[0]);
    if (n <= 0) throw std::runtime_error("the release server did not start");
    port_ = std::atoi(buffer);
  }
  ~ReleaseServer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::filesystem::path www() const { return folder_ / "www"; }
  std::string authority() const { return (folder_ / "ca.pem").string(); }
  // The path must start with a slash, dropped here because joining an absolute path would replace
  // www(): "/a/b" becomes www/a/b.
  void put(const std::string& path, const std::string& bytes) const { write_file(www() / path.substr(1), bytes); }
  // Replaces the whole rule set, so an empty object clears earlier rules.
  void behave(const json& rules) const { write_file(www() / "behaviour.json", rules.dump()); }
  std::string requests() const { return read_file(www() / "requests.log"); }
  void forget_requests() const { std::filesystem::remove(www() / "requests.log"); }

 private:
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ondrix::updates::testing
