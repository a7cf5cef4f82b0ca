// Referral programmes: the schema of programmes and relations, the server-made codes, and the
// programme commands. Each command writes in one transaction with its audit entry.
#include "configuration/configuration_store.h"
#include "crypto.h"
#include "money/referral_store.h"
#include "money/referrals.h"
#include "request_reader.h"
#include "schema.h"
#include "system/added_columns.h"

namespace quvo::server::money {

namespace {

// Creates, edits and switches referral programmes, and makes the tables and codes they need. A
// command checks its input, opens a transaction, writes the row, rereads it as JSON, records the
// audit entry and commits last, so a failure on the way leaves neither a change without its entry
// nor an entry without its change. Several input checks repeat constraints of the tables, so a
// caller gets an error naming the field instead of a failed insert. Codes come from a byte source
// passed in, which lets the demo supply its own.
constexpr int kAttemptsPerLength = 16;
// When this length is crowded too, creation fails instead of trying longer codes.
constexpr size_t kLongestCode = 16;

// Wraps a single message for one field as a validation error. It also serves fields outside the
// window, such as subjectType and serviceProviderId.
ApiError window_error(const char* field, const char* message) {
  FieldErrors errors;
  errors.add({field}, message);
  return errors.to_error();
}

// The end of a window that was set may move but not go: a relation made later must not find a
// programme whose validity silently became open-ended.
ApiResult<void> check_window(const std::optional<int64_t>& from, const std::optional<int64_t>& to,
                             const StoredProgram* before) {
  // before is null when a programme is created, so the two rules about clearing a bound apply to
  // edits only. A bound that was never set may stay empty.
  if (before != nullptr && before->effective_from && !from)
    return std::unexpected(
        window_error("effectiveFrom", "后端暂不支持清空已设置的生效时间，请改为新的时间"));
  if (before != nullptr && before->effective_to && !to)
    return std::unexpected(
        window_error("effectiveTo", "后端暂不支持清空已设置的失效时间，请改为新的时间"));
  // Equal bounds are refused as well, since such a window would contain no moment: from 1000 to
  // 1000 fails, from 1000 to 1001 passes. The table's own CHECK says the same.
  if (from && to && *from >= *to)
    return std::unexpected(window_error("effectiveTo", "失效时间必须晚于生效时间"));
  return {};
}

// Both fields are examined before returning, so a caller with a bad name and a bad rate learns of
// both at once. The rate is in basis points: 10'000 is 100%.
ApiResult<void> check_name_and_rate(const std::string& name, int64_t rate) {
  FieldErrors errors;
  size_t length = text_length(name);
  if (length < 1 || length > 120)
    errors.add({"subjectName"}, "推荐主体名称需为 1-120 个字符");
  if (rate < 0 || rate > 10'000)
    errors.add({"rateBps"}, "首单提成比例需在 0%-100% 之间");
  return errors.result();
}

ApiResult<std::string> unused_code(Database& db, const std::function<uint8_t()>& random) {
  // The minimum length is read for each new code, so a changed setting applies from the next
  // programme on and leaves existing codes alone.
  auto minimum = configuration::live_integer(db, "REFERRAL_MARKETING", "referralCodeMinimumLength");
  if (!minimum)
    return std::unexpected(
        internal_failure("reading the referral code length: " + minimum.error()));
  // The lookup covers disabled programmes too, because the column is unique over the whole table.
  auto taken = db.prepare("SELECT 1 FROM referral_programs WHERE code = ?1");
  if (!taken)
    return std::unexpected(internal_failure(taken.error()));
  // A crowded length gives way to a longer one instead of looping.
  for (size_t length = static_cast<size_t>(std::max<int64_t>(*minimum, 4)); length <= kLongestCode;
       ++length) {
    // With a minimum of 6, sixteen candidates of 6 digits are tried, then sixteen of 7, and so on
    // up to 16 digits, at most 176 in all. A minimum below 4 is raised to 4; one above 16 finds no
    // length to try and ends in the error below.
    for (int attempt = 0; attempt < kAttemptsPerLength; ++attempt) {
      std::string code = referral_code_candidate(length, random);
      taken->bind(1, code);
      bool used = taken->step();
      // SQLite does not accept new bindings on a statement that has been stepped and not reset, so
      // this must come before the next attempt.
      taken->reset();
      if (!used)
        return code;
    }
  }
  return std::unexpected(internal_failure("no free referral code"));
}

// Taking the transaction as a parameter ties the entry to the change it describes. Of the
// programme only its number and document id are used, so a partly filled StoredProgram is enough.
ApiResult<void> audit_program(const Operator& who, Transaction& tx, const StoredProgram& program,
                              const char* action, const char* label, const std::string& reason,
                              const nlohmann::json& before, const nlohmann::json& after) {
  AuditEntry entry{.module = "REFERRAL",
                   .action = action,
                   .action_label = label,
                   .target = {.type = "REFERRAL_PROGRAM",
                              .label = "推荐主体",
                              .business_no = program.program_no,
                              .document_id = program.document_id},
                   .reason = reason,
                   .before = before,
                   .after = after};
  return record_audit(who.audit, tx, entry);
}

// The result has two layers: the outer one fails when the read fails, the inner one is empty when
// no such programme exists, which becomes a 404. It is called inside the caller's transaction, so
// the state checked is the state that is changed.
ApiResult<StoredProgram> load_for_change(Database& db, const std::string& document_id) {
  auto found = find_program(db, document_id);
  if (!found)
    return std::unexpected(found.error());
  if (!*found)
    return std::unexpected(make_error(404, "REFERRAL_PROGRAM_NOT_FOUND", "推荐主体不存在",
                                      {{"documentId", document_id}}));
  return std::move(**found);
}

}  // namespace

// Bytes are turned into digits one at a time, and unsuitable ones are skipped. For length 2 and
// the bytes 253, 10, 37, 204: 253 is too high, 10 gives a leading 0 and is dropped, 37 gives 7 and
// 204 gives 4, so the code is "74". The source must keep varying, because the loop runs until
// enough digits are found.
std::string referral_code_candidate(size_t length, const std::function<uint8_t()>& random) {
  std::string code;
  while (code.size() < length) {
    uint8_t byte = random();
    // 250 is the largest multiple of 10 in a byte: above it a digit would be favoured.
    if (byte >= 250)
      continue;
    // The accepted values 0 to 249 hold each last digit exactly 25 times, so the digits are
    // equally likely.
    char digit = static_cast<char>('0' + byte % 10);
    // A leading zero would be lost by anyone who reads the code as a number.
    if (code.empty() && digit == '0')
      continue;
    code.push_back(digit);
  }
  return code;
}

std::expected<void, std::string> create_referral_schema(Database& db) {
  // The commissions table is the settlements' and this module is registered before them (its
  // demo part makes the commissions theirs settles), so their schema is made here first.
  if (auto r = create_settlement_schema(db); !r)
    return r;
  // The statements can run again on an existing database because of IF NOT EXISTS. The CHECK that
  // compares two conditions demands a provider for SERVICE_PROVIDER and forbids one for STREAMER.
  // NOCASE makes owner numbers that differ only in ASCII case count as the same owner, also for
  // the single ACTIVE relation.
  if (auto r = db.exec(R"sql(
CREATE TABLE IF NOT EXISTS referral_programs (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  program_no TEXT NOT NULL UNIQUE,
  code TEXT NOT NULL UNIQUE,
  subject_type TEXT NOT NULL CHECK (subject_type IN ('SERVICE_PROVIDER', 'STREAMER')),
  subject_name TEXT NOT NULL,
  provider_id INTEGER REFERENCES service_providers(id),
  rate_bps INTEGER NOT NULL CHECK (rate_bps BETWEEN 0 AND 10000),
  status TEXT NOT NULL CHECK (status IN ('ENABLED', 'DISABLED')),
  effective_from INTEGER,
  effective_to INTEGER,
  version INTEGER NOT NULL DEFAULT 1,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  CHECK ((subject_type = 'SERVICE_PROVIDER') = (provider_id IS NOT NULL)),
  CHECK (effective_from IS NULL OR effective_to IS NULL OR effective_from < effective_to));
CREATE INDEX IF NOT EXISTS rp_created ON referral_programs(created_at DESC, id DESC);
CREATE TABLE IF NOT EXISTS referral_relations (
  id INTEGER PRIMARY KEY,
  document_id TEXT NOT NULL UNIQUE,
  owner_no TEXT NOT NULL,
  program_id INTEGER NOT NULL REFERENCES referral_programs(id),
  code_snapshot TEXT NOT NULL,
  rate_bps_snapshot INTEGER NOT NULL CHECK (rate_bps_snapshot BETWEEN 0 AND 10000),
  status TEXT NOT NULL CHECK (status IN ('ACTIVE', 'CORRECTED', 'VOIDED')),
  first_order_state TEXT NOT NULL
    CHECK (first_order_state IN ('AWAITING_FIRST_ORDER', 'COMMISSION_CREATED')),
  established_at INTEGER NOT NULL,
  corrected_from INTEGER REFERENCES referral_relations(id),
  corrected_at INTEGER,
  correction_reason TEXT,
  version INTEGER NOT NULL DEFAULT 1);
-- One ACTIVE relation per owner, whatever races past the commands' own check.
CREATE UNIQUE INDEX IF NOT EXISTS rr_one_active ON referral_relations(owner_no COLLATE NOCASE)
  WHERE status = 'ACTIVE';
CREATE INDEX IF NOT EXISTS rr_established ON referral_relations(established_at DESC, id DESC);
CREATE INDEX IF NOT EXISTS rr_owner ON referral_relations(owner_no COLLATE NOCASE, id DESC);
)sql");
      !r)
    return r;
  // The commissions table is created by the settlement schema, so the columns this module needs
  // are added to it afterwards, where they are missing.
  static constexpr system::AddedColumn kCommissionColumns[] = {
      {"referral_commissions", "relation_id", "INTEGER REFERENCES referral_relations(id)"},
      // When the after-sale window of the commission's order ends; null until it completes.
      {"referral_commissions", "freeze_until", "INTEGER"},
  };
  if (auto r = system::add_missing_columns(db, kCommissionColumns); !r)
    return r;
  // Must follow the added columns, since both the index and its condition name relation_id.
  // Commissions without a relation stay outside the unique index.
  return db.exec(R"sql(
-- A relation earns one first-order commission.
CREATE UNIQUE INDEX IF NOT EXISTS rc_one_per_relation ON referral_commissions(relation_id)
  WHERE relation_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS rc_owner ON referral_commissions(referrer_owner_no COLLATE NOCASE);
)sql");
}

// Rules that need no database come first, then the provider and the code are settled inside the
// transaction. Nothing is stored for good until the commit at the end.
ApiResult<nlohmann::json> create_program(Database& db, const Operator& who, const ProgramInput& in,
                                         bool may_read_providers, int64_t now,
                                         const std::function<uint8_t()>& random) {
  if (auto r = check_name_and_rate(in.subject_name, in.rate_bps); !r)
    return std::unexpected(r.error());
  if (auto r = check_window(in.effective_from, in.effective_to, nullptr); !r)
    return std::unexpected(r.error());
  const bool provider = in.subject_type == "SERVICE_PROVIDER";
  if (!provider && in.subject_type != "STREAMER")
    return std::unexpected(window_error("subjectType", "推荐主体类型无效"));
  // Refused before the provider is looked up, so an administrator without the permission cannot
  // tell from the answer whether an id exists or is blocked.
  if (provider && !may_read_providers)
    return std::unexpected(make_error(403, "FORBIDDEN",
                                      "当前账号无权读取打手候选，不能安全创建平台打手推荐主体",
                                      {{"requiredPermissions", {"service-provider.read"}}}));
  // This check and the next keep type and provider id in step, as the table's CHECK demands.
  if (!provider && in.provider_document_id)
    return std::unexpected(window_error("serviceProviderId", "主播推荐主体不能绑定打手"));
  if (provider && !in.provider_document_id)
    return std::unexpected(window_error("serviceProviderId", "打手推荐主体必须选择绑定打手"));
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  std::optional<int64_t> provider_id;
  if (provider) {
    auto found = db.prepare("SELECT id, blocked FROM service_providers WHERE document_id = ?1");
    if (!found)
      return std::unexpected(internal_failure(found.error()));
    if (!found->bind(1, *in.provider_document_id).step())
      return std::unexpected(window_error("serviceProviderId", "所选打手不存在"));
    if (found->int_at(1) != 0)
      return std::unexpected(
          window_error("serviceProviderId", "所选打手已被封禁，不能作为推荐主体"));
    // The table refers to the provider's internal id, while the request names the document id. For
    // a streamer the value stays empty and is stored as NULL.
    provider_id = found->int_at(0);
  }
  auto code = unused_code(db, random);
  if (!code)
    return std::unexpected(code.error());
  // An empty table gives 0 + 1, so the first programme is numbered from 100'001; after a highest
  // id of 41 the number is built from 100'042. Reading and inserting happen in the same
  // transaction.
  auto next = db.prepare("SELECT COALESCE(MAX(id), 0) + 1 FROM referral_programs");
  if (!next || !next->step())
    return std::unexpected(internal_failure("numbering a referral programme"));
  // Only the two identifiers that the audit entry needs are filled in.
  StoredProgram program;
  program.document_id = crypto::uuid_v4();
  program.program_no = numbered("RP", 100'000 + next->int_at(0));
  next->reset();
  // version is left out and takes its default of 1. ?11 serves both times, so a new programme has
  // equal created_at and updated_at.
  auto insert = db.prepare(
      "INSERT INTO referral_programs(document_id, program_no, code, subject_type, subject_name, "
      "provider_id, rate_bps, status, effective_from, effective_to, created_at, updated_at) "
      "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)");
  if (!insert)
    return std::unexpected(internal_failure(insert.error()));
  insert->bind(1, program.document_id).bind(2, program.program_no).bind(3, *code);
  insert->bind(4, in.subject_type).bind(5, in.subject_name);
  bind_optional(*insert, 6, provider_id);
  insert->bind(7, in.rate_bps).bind(8, in.enabled ? "ENABLED" : "DISABLED");
  bind_optional(*insert, 9, in.effective_from);
  bind_optional(*insert, 10, in.effective_to);
  insert->bind(11, now);
  if (auto r = insert->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  // The row is read back before the commit, so the reply and the audit entry show the same stored
  // state.
  auto json = program_json(db, program.document_id);
  if (!json)
    return std::unexpected(json.error());
  if (auto r = audit_program(who, tx, program, "REFERRAL_PROGRAM_CREATE", "创建推荐主体", "",
                             nullptr, *json);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  // The value sits inside the expected, so without std::move it would be copied.
  return std::move(*json);
}

// The variant for normal use draws its bytes from the cryptographic source, one for each call.
ApiResult<nlohmann::json> create_program(Database& db, const Operator& who, const ProgramInput& in,
                                         bool may_read_providers, int64_t now) {
  return create_program(db, who, in, may_read_providers, now,
                        [] { return static_cast<uint8_t>(crypto::random_bytes(1)[0]); });
}

// Replaces name, rate and window together, so a caller must send the fields it wants to keep as
// well. An empty bound is stored as empty when it was empty before, and refused when it was set.
ApiResult<nlohmann::json> update_program(Database& db, const Operator& who, const ProgramEdit& in,
                                         int64_t now) {
  if (auto r = check_name_and_rate(in.subject_name, in.rate_bps); !r)
    return std::unexpected(r.error());
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto program = load_for_change(db, in.document_id);
  if (!program)
    return std::unexpected(program.error());
  // Comes after loading because it needs the stored window: if effective_from was set and the edit
  // leaves it out, the edit is refused.
  if (auto r = check_window(in.effective_from, in.effective_to, &*program); !r)
    return std::unexpected(r.error());
  // Must be read before the UPDATE, or the audit entry would show the new values on both sides.
  auto before = program_json(db, in.document_id);
  if (!before)
    return std::unexpected(before.error());
  // Code, type, provider and status are not in the SET list and stay as they were. Relations hold
  // their own rate_bps_snapshot, so a new rate does not reach into those already made.
  auto update = db.prepare(
      "UPDATE referral_programs SET subject_name = ?2, rate_bps = ?3, effective_from = ?4, "
      "effective_to = ?5, version = version + 1, updated_at = ?6 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal_failure(update.error()));
  update->bind(1, program->id).bind(2, in.subject_name).bind(3, in.rate_bps);
  bind_optional(*update, 4, in.effective_from);
  bind_optional(*update, 5, in.effective_to);
  update->bind(6, now);
  if (auto r = update->run(); !r)
    return std::unexpected(internal_failure(r.error()));
  auto after = program_json(db, in.document_id);
  if (!after)
    return std::unexpected(after.error());
  // program was loaded before the UPDATE, which does no harm here, since its number and document
  // id do not change.
  if (auto r = audit_program(who, tx, *program, "REFERRAL_PROGRAM_UPDATE", "修改推荐规则", "",
                             *before, *after);
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return std::move(*after);
}

// Enabling and disabling share one path; the flag picks the stored status, the message and the
// audit action.
ApiResult<nlohmann::json> change_program_status(Database& db, const Operator& who,
                                                const std::string& document_id, bool enable,
                                                const std::string& reason, int64_t now) {
  Transaction tx(db);
  if (!tx.began())
    return std::unexpected(internal_failure(tx.error()));
  auto program = load_for_change(db, document_id);
  if (!program)
    return std::unexpected(program.error());
  const char* wanted = enable ? "ENABLED" : "DISABLED";
  // Asking for the state the programme already has is a 409, not a quiet success, so neither the
  // version nor the audit log moves without a real change.
  if (program->status == wanted)
    return std::unexpected(make_error(409, "REFERRAL_PROGRAM_STATE_CONFLICT",
                                      enable ? "推荐码已是启用状态" : "推荐码已是停用状态",
                                      {{"status", program->status}}));
  auto update = db.prepare(
      "UPDATE referral_programs SET status = ?2, version = version + 1, updated_at = ?3 WHERE "
      "id = ?1");
  // The run is part of the condition, so a statement that fails to prepare and one that fails to
  // run end in the same error.
  if (!update || !update->bind(1, program->id).bind(2, wanted).bind(3, now).run())
    return std::unexpected(internal_failure("changing a referral programme's status"));
  auto after = program_json(db, document_id);
  if (!after)
    return std::unexpected(after.error());
  // Only the status is recorded on each side, not the whole programme as in an update. The old
  // value comes from the programme as loaded before the UPDATE.
  if (auto r = audit_program(who, tx, *program,
                             enable ? "REFERRAL_PROGRAM_ENABLE" : "REFERRAL_PROGRAM_DISABLE",
                             enable ? "启用推荐码" : "停用推荐码", reason,
                             {{"status", program->status}}, {{"status", wanted}});
      !r)
    return std::unexpected(r.error());
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal_failure(r.error()));
  return std::move(*after);
}

}  // namespace quvo::server::money
