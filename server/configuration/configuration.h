// The configuration centre: configuration domains, dictionaries and error messages.
#pragma once

#include "request_context.h"

namespace quvo::server::configuration {

extern const DomainModule kModule;

}  // namespace quvo::server::configuration
