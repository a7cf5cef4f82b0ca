// The handlers of the order commands (see orders_commands.cpp).
#pragma once

#include "request_context.h"

namespace quvo::server::orders {

// Each handler has the same shape: it takes the request context by mutable reference and returns
// an ApiResult, so the caller gets either a finished reply or an error through the return value.
ApiResult<ApiReply> assign(RequestContext& ctx);
ApiResult<ApiReply> reassign(RequestContext& ctx);
ApiResult<ApiReply> add_provider(RequestContext& ctx);
ApiResult<ApiReply> update_shares(RequestContext& ctx);
ApiResult<ApiReply> remove_provider(RequestContext& ctx);
ApiResult<ApiReply> cancel_invitation(RequestContext& ctx);
ApiResult<ApiReply> correct_progress(RequestContext& ctx);
ApiResult<ApiReply> report_progress_on_behalf(RequestContext& ctx);
ApiResult<ApiReply> decide_owner_reassignment(RequestContext& ctx);

}  // namespace quvo::server::orders
