/*
 * Checks each configured exception in turn and registers it with the web context, so that the view
 * accepts that one certificate for that one host. The first entry that cannot be read or verified
 * ends the loop with a text for the caller, who then gives up start-up.
 */
#include "webview_parts.h"

#include <memory>

namespace ondrix {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Certificate = std::unique_ptr<GTlsCertificate, ObjectUnref>;

Certificate certificate_from(const std::string& pem) {
  // On a parse failure the call returns null and sets the error, which is freed here; callers see
  // the failure as an empty pointer.
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
  if (error) g_error_free(error);
  return Certificate(certificate);
}

}  // namespace

std::optional<std::string> allow_certificate_exceptions(WebKitWebContext* web_context,
                                                        const std::vector<CertificateException>& exceptions) {
  for (const CertificateException& exception : exceptions) {
    Certificate authority = certificate_from(exception.authority_pem);
    Certificate certificate = certificate_from(exception.certificate_pem);
    if (!authority || !certificate) return "the certificate exception for " + exception.host + " cannot be read";
    // Only a certificate that the named authority signed, and that is valid
    // now, is accepted; its host name is checked by the exception itself.
    if (g_tls_certificate_verify(certificate.get(), nullptr, authority.get()) != 0)
      return "the certificate for " + exception.host + " is not vouched for by its authority";
    webkit_web_context_allow_tls_certificate_for_host(web_context, certificate.get(), exception.host.c_str());
  }
  // An empty list also ends here, as success.
  return std::nullopt;
}

}  // namespace ondrix
