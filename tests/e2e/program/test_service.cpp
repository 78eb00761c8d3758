/*
 * Builds the test program's link to a fake online service from three environment variables and
 * applies it to the shell. Every variable is checked before a TestService is filled, so the caller
 * gets either a complete one or the first error met. Opening the shell to it then widens the
 * page's connection policy and adds a certificate exception for the fake's host.
 */
#include "test_service.h"

#include "lib/service/service_client.h"

#include <cstdlib>
#include <regex>

namespace ondrix::e2e {
namespace {

Fallible<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset, so it does not switch the fake on either.
  if (!value || !*value) return Fallible<std::string>::failure(std::string(name) + " is not set");
  return Fallible<std::string>::of(value);
}

Fallible<std::string> pem_file(FileSystem& fs, const std::string& path) {
  std::string text;
  if (Status s = fs.read(path, text); !s.ok()) return Fallible<std::string>::failure(path + ": " + s.text());
  if (text.find("-----BEGIN CERTIFICATE-----") == std::string::npos)
    return Fallible<std::string>::failure(path + " holds no PEM certificate");
  return Fallible<std::string>::of(std::move(text));
}

}  // namespace

bool test_service_wanted() {
  // One variable is enough, so a half-made setup goes on to the full check and stops with an error
  // instead of quietly reaching the built-in service.
  for (const char* name : {kOriginVariable, kAuthorityVariable, kCertificateVariable})
    if (variable(name).ok()) return true;
  return false;
}

Fallible<TestService> test_service_from_environment(FileSystem& fs) {
  using Result = Fallible<TestService>;
  Fallible<std::string> origin = variable(kOriginVariable);
  Fallible<std::string> authority = variable(kAuthorityVariable);
  Fallible<std::string> certificate = variable(kCertificateVariable);
  for (const auto* given : {&origin, &authority, &certificate})
    if (!given->ok()) return Result::failure(given->error());

  // The same form the build demands of the real origin.
  std::smatch parts;
  if (!std::regex_match(origin.value(), parts, std::regex("https://([a-z0-9.-]+)(:[0-9]+)?")))
    return Result::failure(std::string(kOriginVariable) + " must be one https:// origin without a path");
  Fallible<std::string> authority_pem = pem_file(fs, authority.value());
  if (!authority_pem.ok()) return Result::failure(authority_pem.error());
  Fallible<std::string> certificate_pem = pem_file(fs, certificate.value());
  if (!certificate_pem.ok()) return Result::failure(certificate_pem.error());

  TestService service;
  service.settings.origin = origin.value();
  // The client's settings take the authority file's path, while the certificate exception takes
  // the text read from it.
  service.settings.ca_file = authority.value();
  service.host = parts[1].str();
  service.authority_pem = std::move(authority_pem.value());
  service.certificate_pem = std::move(certificate_pem.value());
  return Result::of(std::move(service));
}

std::string with_stream_origin(const std::string& policy, const std::string& stream_origin) {
  const std::string directive = "connect-src ";
  const std::size_t start = policy.find(directive);
  if (start == std::string::npos) return policy;
  const std::size_t end = policy.find(';', start);
  std::string result = policy;
  // The origin goes before the directive's semicolon, or at the policy's end when no semicolon
  // follows: "connect-src 'self'; img-src *" gains it right after 'self'.
  result.insert(end == std::string::npos ? result.size() : end, " " + stream_origin);
  return result;
}

void open_to_test_service(ShellContext& context, const TestService& service) {
  context.content_security_policy = with_stream_origin(context.content_security_policy, service_url(service.settings));
  context.certificate_exceptions.push_back(
      {.host = service.host, .certificate_pem = service.certificate_pem, .authority_pem = service.authority_pem});
}

void switch_on_test_build(ShellContext& context) {
  context.start_scripts.push_back("globalThis.ONDRIX_CHECK_CHANGE_LOG = true;");
}

}  // namespace ondrix::e2e
