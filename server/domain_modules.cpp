#include <array>

#include "accounts/accounts.h"
#include "catalogue/catalogue.h"
#include "catalogue/materials.h"
#include "communication/realtime_service.h"
#include "configuration/configuration.h"
#include "money/money.h"
#include "money/settlements.h"
#include "orders/order_detail.h"
#include "orders/order_quotes.h"
#include "orders/order_requests.h"
#include "orders/orders.h"
#include "request_context.h"
#include "reviews/reviews.h"
#include "session/session.h"
#include "system/system.h"

namespace quvo::server {

std::span<const DomainModule> domain_modules() {
  // Accounts first: other domains' demo records refer to its people.
  // Settlements after the orders, whose completed orders its demo part settles.
  // Reviews after the orders too, whose finished orders its demo part reviews.
  static const std::array<DomainModule, 14> kModules = {accounts::kModule,
                                                        catalogue::kModule,
                                                        configuration::kModule,
                                                        money::kModule,
                                                        orders::kModule,
                                                        orders::kDetailModule,
                                                        orders::kRequestsModule,
                                                        orders::kQuotesModule,
                                                        money::kSettlementsModule,
                                                        reviews::kModule,
                                                        session::kModule,
                                                        system::kModule,
                                                        communication::kModule,
                                                        catalogue::materials::kModule};
  return kModules;
}

}  // namespace quvo::server
