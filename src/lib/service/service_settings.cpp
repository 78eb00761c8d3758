/*
 * Takes nothing from its surroundings, so each call returns the same origin, certificate paths and
 * time limit.
 */
#include "lib/service/service_settings.h"

#include "service_origin.h"

namespace ondrix {

ServiceSettings built_in_service_settings() {
  return ServiceSettings{
      .origin = kServiceOrigin,
      .ca_file = "/etc/ssl/certs/ca-certificates.crt",
      .ca_path = "/etc/ssl/certs",
      .time_limit = std::chrono::seconds(20),
  };
}

}  // namespace ondrix
