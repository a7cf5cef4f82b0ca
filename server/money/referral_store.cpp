/*
 * Reads referral programmes either into StoredProgram values or as JSON, and relations as JSON
 * only. The JSON path pairs a column list and a FROM clause with a row function that reads columns
 * by position, so the list and its reader have to change together. Single records go through
 * ListQuery as a page of one row. A missing programme is an empty optional from the StoredProgram
 * lookups but an internal failure from the JSON reads, which expect the record to exist.
 */
#include "money/referral_store.h"

#include "list_page.h"
#include "schema.h"

namespace quvo::server::money {

namespace {

nlohmann::json time_or_null(const Statement& row, int column) {
  return row.is_null(column) ? nlohmann::json() : nlohmann::json(iso_time(row.int_at(column)));
}

std::optional<int64_t> int_or_none(const Statement& row, int column) {
  if (row.is_null(column))
    return std::nullopt;
  return row.int_at(column);
}

ApiResult<std::optional<StoredProgram>> find_program_where(Database& db, const char* column,
                                                           const std::string& value) {
  // A column name cannot be a bound parameter, so it is joined into the SQL; the callers here pass
  // only the literals document_id and code. The value itself is bound as ?1.
  auto row = db.prepare(std::string("SELECT id, document_id, program_no, code, subject_type, "
                                    "subject_name, rate_bps, status, effective_from, "
                                    "effective_to FROM referral_programs WHERE ") +
                        column + " = ?1");
  if (!row)
    return std::unexpected(internal_failure(row.error()));
  row->bind(1, value);
  // A false step means either no row or a failed read. The error text is checked first, otherwise
  // a database failure would pass for an unknown programme.
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal_failure(row->error()));
    return std::nullopt;
  }
  StoredProgram p;
  p.id = row->int_at(0);
  p.document_id = row->text_at(1);
  p.program_no = row->text_at(2);
  p.code = row->text_at(3);
  p.subject_type = row->text_at(4);
  p.subject_name = row->text_at(5);
  p.rate_bps = row->int_at(6);
  p.status = row->text_at(7);
  p.effective_from = int_or_none(*row, 8);
  p.effective_to = int_or_none(*row, 9);
  return p;
}

}  // namespace

const char* const kProgramColumns =
    "p.document_id, p.code, p.program_no, p.subject_type, p.subject_name, sp.document_id, "
    "sp.display_name, sp.provider_no, p.rate_bps, p.status, p.effective_from, p.effective_to, "
    "p.created_at, p.updated_at";
// The left join keeps programmes without a provider, such as a streamer's; an inner join would
// drop them from the result.
const char* const kProgramFrom =
    "FROM referral_programs p LEFT JOIN service_providers sp ON sp.id = p.provider_id";

nlohmann::json program_row(const Statement& row) {
  // Stays JSON null when the joined provider id is null, so the serviceProvider key is present
  // either way.
  nlohmann::json provider;
  if (!row.is_null(5)) {
    provider = {{"documentId", row.text_at(5)},
                {"displayName", row.text_at(6)},
                {"serviceProviderNo", row.text_at(7)}};
  }
  return {{"documentId", row.text_at(0)},
          {"code", row.text_at(1)},
          {"programNo", row.text_at(2)},
          {"subjectType", row.text_at(3)},
          {"subjectName", row.text_at(4)},
          {"serviceProvider", provider},
          {"rateBps", row.int_at(8)},
          {"status", row.text_at(9)},
          {"effectiveFrom", time_or_null(row, 10)},
          {"effectiveTo", time_or_null(row, 11)},
          {"createdAt", iso_time(row.int_at(12))},
          {"updatedAt", iso_time(row.int_at(13))}};
}

const char* const kRelationColumns =
    "r.document_id, r.owner_no, p.document_id, p.subject_name, r.code_snapshot, "
    "r.rate_bps_snapshot, r.status, r.first_order_state, r.established_at, r.corrected_at, r.id";
// An inner join: a relation whose programme row is gone yields no row at all.
const char* const kRelationFrom =
    "FROM referral_relations r JOIN referral_programs p ON p.id = r.program_id";

// Code and rate come from the relation's snapshots, while subjectName is the programme's current
// one and follows a rename.
nlohmann::json relation_row(const Statement& row) {
  return {{"documentId", row.text_at(0)},
          {"owner", {{"ownerNo", row.text_at(1)}}},
          {"referralProgram", {{"documentId", row.text_at(2)}, {"subjectName", row.text_at(3)}}},
          {"codeSnapshot", row.text_at(4)},
          {"rateBpsSnapshot", row.int_at(5)},
          {"status", row.text_at(6)},
          {"firstOrderState", row.text_at(7)},
          {"establishedAt", iso_time(row.int_at(8))},
          {"correctedAt", time_or_null(row, 9)}};
}

ApiResult<std::optional<StoredProgram>> find_program(Database& db, const std::string& document_id) {
  return find_program_where(db, "document_id", document_id);
}

ApiResult<std::optional<StoredProgram>> find_program_by_code(Database& db,
                                                             const std::string& code) {
  return find_program_where(db, "code", code);
}

ApiResult<nlohmann::json> program_json(Database& db, const std::string& document_id) {
  ListQuery one(kProgramColumns, kProgramFrom);
  one.where("p.document_id = ?", {document_id});
  auto page = one.run(db, {.page = 1, .page_size = 1, .order_by = "p.id"}, program_row);
  if (!page)
    return std::unexpected(page.error());
  if (page->rows.empty())
    return std::unexpected(internal_failure("a referral programme vanished while it was read"));
  return std::move(page->rows[0]);
}

// Takes the numeric row id, unlike program_json, which takes the document id.
ApiResult<nlohmann::json> relation_json(Database& db, int64_t id) {
  ListQuery one(kRelationColumns, kRelationFrom);
  one.where("r.id = ?", {id});
  auto page = one.run(db, {.page = 1, .page_size = 1, .order_by = "r.id"}, relation_row);
  if (!page)
    return std::unexpected(page.error());
  if (page->rows.empty())
    return std::unexpected(internal_failure("a referral relation vanished while it was read"));
  return std::move(page->rows[0]);
}

void bind_optional(Statement& statement, int index, const std::optional<int64_t>& value) {
  // Tests presence, not the number: an optional holding 0 is bound as 0.
  if (value)
    statement.bind(index, *value);
  else
    statement.bind(index, nullptr);
}

}  // namespace quvo::server::money
