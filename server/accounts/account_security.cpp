// The security steps owner and provider commands share: the operator's own password and the
// move to a reserved business number.
#include "accounts/accounts_routes.h"

namespace quvo::server::accounts {

// Field errors gathered so far, the caller's included, end the request before the password is
// compared.
ApiResult<void> check_admin_password(RequestContext& ctx, ModuleServices& services,
                                     FieldErrors& errors, Reader& body) {
  // Not trimmed, because spaces at either end belong to the password.
  auto password = body.text("adminPassword", {.required = true, .max_chars = 256, .trim = false});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return services.auth.check_operator_password(ctx.db, ctx.actor->user_id, *password,
                                               ctx.http.remote_address);
}

// Opens no transaction itself: the retirement and the assignment stand or fall together only if
// the caller runs both inside one.
ApiResult<void> move_business_number(Database& db, char prefix, const std::string& old_no,
                                     const std::string& new_no, const std::string& holder,
                                     int64_t now) {
  const std::string kind = prefix == 'V' ? "OWNER" : "SERVICE_PROVIDER";
  // RESERVED in the pool is not enough: a number already held by an owner or a provider is refused
  // too. The kind keeps a V number from going to a provider.
  auto reserved = db.prepare(
      "SELECT 1 FROM business_number_pool WHERE number = ?1 AND kind = ?2 AND state = "
      "'RESERVED' AND NOT EXISTS (SELECT 1 FROM owners WHERE owner_no = ?1) AND NOT EXISTS "
      "(SELECT 1 FROM service_providers WHERE provider_no = ?1)");
  if (!reserved)
    return std::unexpected(internal_failure(reserved.error()));
  if (!reserved->bind(1, new_no).bind(2, kind).step()) {
    std::string message = std::string("只能改为号池中已保留且未使用的 ") + prefix + " 号";
    FieldErrors bad;
    bad.add({"businessNo"}, message);
    // Keeps the field entry for the form but replaces the status, code and message, so clients can
    // tell this conflict from a malformed number.
    ApiError error = bad.to_error();
    error.status = 409;
    error.code = "BUSINESS_NO_NOT_RESERVED";
    error.message = message;
    return std::unexpected(error);
  }
  // Ends the read before the same table is written.
  reserved->reset();
  // The old number may have no pool row yet. It then gets one, already RETIRED, so the check above
  // refuses it from now on. An existing row keeps its kind.
  auto retire = db.prepare(
      "INSERT INTO business_number_pool(number, kind, state, holder_document_id, changed_at) "
      "VALUES(?1, ?4, 'RETIRED', ?2, ?3) ON CONFLICT(number) DO UPDATE SET state = "
      "'RETIRED', holder_document_id = excluded.holder_document_id, changed_at = "
      "excluded.changed_at");
  auto assign = db.prepare(
      "UPDATE business_number_pool SET state = 'ASSIGNED', holder_document_id = ?2, changed_at = "
      "?3 WHERE number = ?1");
  if (!retire || !assign)
    return std::unexpected(internal_failure("preparing the number change"));
  if (auto r = retire->bind(1, old_no).bind(2, holder).bind(3, now).bind(4, kind).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  if (auto r = assign->bind(1, new_no).bind(2, holder).bind(3, now).run(); !r)
    return std::unexpected(internal_failure(r.error()));
  return {};
}

}  // namespace quvo::server::accounts
