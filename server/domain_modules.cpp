#include <array>

#include "accounts/accounts.h"
#include "after_sales/after_sales.h"
#include "catalogue/catalogue.h"
#include "catalogue/materials.h"
#include "communication/realtime_service.h"
#include "configuration/configuration.h"
#include "file_store.h"
#include "money/money.h"
#include "money/referrals.h"
#include "money/settlements.h"
#include "orders/order_acceptance.h"
#include "orders/order_detail.h"
#include "orders/order_quotes.h"
#include "orders/order_requests.h"
#include "orders/orders.h"
#include "request_context.h"
#include "reviews/reviews.h"
#include "schema.h"
#include "session/session.h"
#include "system/system.h"

namespace quvo::server {

std::span<const DomainModule> domain_modules() {
  // Accounts first: other domains' demo records refer to its people; the providers'
  // capabilities right after the catalogue they name.
  // Settlements after the orders, whose completed orders its demo part settles, and after the
  // referrals, whose first-order commissions it settles too; after-sales after the settlements,
  // whose records its refunds take back from. Reviews after the orders too, whose finished
  // orders its demo part reviews. One module a line, so additions merge cleanly.
  // clang-format off
  static const std::array<DomainModule, 18> kModules = {accounts::kModule,
                                                        catalogue::kModule,
                                                        accounts::kCapabilitiesModule,
                                                        configuration::kModule,
                                                        money::kModule,
                                                        orders::kModule,
                                                        orders::kDetailModule,
                                                        orders::kRequestsModule,
                                                        orders::kAcceptanceModule,
                                                        orders::kQuotesModule,
                                                        money::kReferralsModule,
                                                        money::kSettlementsModule,
                                                        after_sales::kModule,
                                                        reviews::kModule,
                                                        session::kModule,
                                                        system::kModule,
                                                        communication::kModule,
                                                        catalogue::materials::kModule};
  // clang-format on
  return kModules;
}

std::expected<void, std::string> create_every_schema(Database& db) {
  if (auto r = create_schema(db); !r)
    return std::unexpected("creating the schema: " + r.error());
  if (auto r = FileStore::create_schema(db); !r)
    return std::unexpected("creating the file schema: " + r.error());
  for (const auto& module : domain_modules()) {
    if (module.create_schema == nullptr)
      continue;
    if (auto r = module.create_schema(db); !r)
      return std::unexpected("creating the " + std::string(module.name) + " schema: " + r.error());
  }
  return {};
}

}  // namespace quvo::server
