#include "communication/conversations.h"

namespace quvo::server::communication {

DemoStep seed_communication_demo(Database&, DemoWorld&) {
  return {};
}

}  // namespace quvo::server::communication
