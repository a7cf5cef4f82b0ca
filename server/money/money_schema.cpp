#include "money/money.h"

namespace quvo::server::money {

// The money tables join here as their operations are built.
std::expected<void, std::string> create_schema(Database&) {
  return {};
}

}  // namespace quvo::server::money
