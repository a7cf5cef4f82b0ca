#include "framework/plugin.h"

namespace quvo::framework {

Operation Operation::returning(std::string name, Runs runs,
                               std::function<InvokeResult(AppHandle&, const InvokeRequest&)> body) {
  return Operation{std::move(name), runs, [body = std::move(body)](OperationCall call) {
                     call.responder.reply(body(call.app, call.request));
                   }};
}

}  // namespace quvo::framework
