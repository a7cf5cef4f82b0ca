// The configuration centre: configuration domains, dictionaries and error messages.
#pragma once

#include "request_context.h"

namespace quvo::server::configuration {

// The batch read of dictionaries every page uses, with its reply cache.
void add_dictionary_batch_route(RouteRegistry& routes);

extern const DomainModule kModule;

}  // namespace quvo::server::configuration
