#include <array>

#include "accounts/accounts.h"
#include "catalogue/catalogue.h"
#include "communication/realtime_service.h"
#include "configuration/configuration.h"
#include "orders/orders.h"
#include "request_context.h"
#include "system/system.h"

namespace quvo::server {

std::span<const DomainModule> domain_modules() {
  // Accounts first: other domains' demo records refer to its people.
  static const std::array<DomainModule, 6> kModules = {
      accounts::kModule, catalogue::kModule, configuration::kModule,
      orders::kModule,   system::kModule,    communication::kModule};
  return kModules;
}

}  // namespace quvo::server
