// Orders: the order list, detail and evidence files, and their exports.
#pragma once

#include "request_context.h"

namespace quvo::server::orders {

extern const DomainModule kModule;

}  // namespace quvo::server::orders
