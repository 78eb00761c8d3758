/*
 * Makes throwaway TLS certificates with the openssl command line and runs a node script as a child
 * process that serves HTTPS with a certificate and key given to it. The certificates live in a
 * temporary folder that goes away with their object, so that object must exist before the service
 * is started from its paths. The service reports its port on its standard output, and origin() and
 * settings() build the client's side from it. Two pipes are the only link to the child: one brings
 * the port back, the other keeps it running while it stays open.
 */
#pragma once

#include "lib/service/service_settings.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace ondrix::testing {

// Throwaway certificates made by openssl for one test run: an authority, a
// certificate it signed for 127.0.0.1, one it signed for another name, and a
// self-signed one that no authority vouches for.
class ThrowawayCertificates {
 public:
  ThrowawayCertificates() {
    char pattern[] = "/tmp/ondrix-ca-XXXXXX";
    // mkdtemp writes the real name over the X's, so the pattern has to be a writable array and
    // holds the folder's path afterwards.
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The authority comes first, because signed_by_authority() signs with ca.pem and ca.key.
    run("openssl req -x509 " + key + " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Ondrix test authority'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    signed_by_authority("server", "IP:127.0.0.1");
    signed_by_authority("elsewhere", "DNS:elsewhere.test");
    // The address is right here, so a client that refuses this certificate does so for its issuer
    // and not for its name.
    run("openssl req -x509 " + key + " -keyout rogue.key -out rogue.pem -days 2 -subj '/CN=127.0.0.1'"
        " -addext subjectAltName=IP:127.0.0.1");
  }
  ~ThrowawayCertificates() { std::filesystem::remove_all(folder_); }

  std::string path(const std::string& name) const { return (folder_ / name).string(); }

 private:
  void signed_by_authority(const std::string& name, const std::string& alt_name) {
    // The stream is a temporary, closed at the end of this statement, so the extension file is
    // complete before openssl reads it.
    std::ofstream(folder_ / (name + ".ext")) << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                             << "subjectAltName=" << alt_name << "\n";
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
        name + ".csr -subj '/CN=" + name + "'");
    run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " + name +
        ".pem -extfile " + name + ".ext");
  }
  void run(const std::string& command) const {
    // The command runs inside the folder so that its file names can stay relative; a failed cd
    // also ends in the exception below.
    const std::string line = "cd '" + folder_.string() + "' && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
  }

  std::filesystem::path folder_;
};

// The node stand-in of the online service, listening on 127.0.0.1 with the
// given certificate; it stops when this object closes its standard input.
class FakeService {
 public:
  FakeService(const std::string& cert, const std::string& key) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      const std::string script = std::string(ONDRIX_SOURCE_DIR) + "/tests/shared/fake-service/fake-service.js";
      ::execlp("node", "node", script.c_str(), cert.c_str(), key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    // The write end stays open for as long as the service should run.
    input_ = to_child[1];
    FILE* output = ::fdopen(from_child[0], "r");
    char line[64] = {};
    // Blocks until the child's first line: "PORT 40123" sets port_ to 40123. If node cannot be
    // run, the child exits, the pipe reaches its end and fgets gives null, so the constructor
    // throws instead of hanging.
    if (!output || !std::fgets(line, sizeof line, output) || std::sscanf(line, "PORT %d", &port_) != 1)
      throw std::runtime_error("the fake service did not start");
    std::fclose(output);
  }
  // The input is closed before the wait, since its end is what tells the child to stop; waiting
  // first would block.
  ~FakeService() {
    ::close(input_);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) ::kill(pid_, SIGKILL);
  }

  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // The client's settings for this service, trusting only the given authority.
  ServiceSettings settings(const std::string& ca_file,
                           std::chrono::milliseconds time_limit = std::chrono::seconds(20)) const {
    return ServiceSettings{.origin = origin(), .ca_file = ca_file, .ca_path = "", .time_limit = time_limit};
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

}  // namespace ondrix::testing
