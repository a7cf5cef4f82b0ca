// The referral module's own reads, shared by its commands, routes and demo part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "database.h"

namespace quvo::server::money {

struct StoredProgram {
  int64_t id = 0;
  std::string document_id;
  std::string program_no;
  std::string code;
  std::string subject_type;
  std::string subject_name;
  int64_t rate_bps = 0;
  std::string status;
  std::optional<int64_t> effective_from;
  std::optional<int64_t> effective_to;
};

ApiResult<std::optional<StoredProgram>> find_program(Database& db, const std::string& document_id);
ApiResult<std::optional<StoredProgram>> find_program_by_code(Database& db, const std::string& code);

// A programme as the pages read it.
ApiResult<nlohmann::json> program_json(Database& db, const std::string& document_id);
extern const char* const kProgramColumns;
extern const char* const kProgramFrom;
nlohmann::json program_row(const Statement& row);

// A relation as the pages read it.
ApiResult<nlohmann::json> relation_json(Database& db, int64_t id);
extern const char* const kRelationColumns;
extern const char* const kRelationFrom;
nlohmann::json relation_row(const Statement& row);

// Binds the value or null.
void bind_optional(Statement& statement, int index, const std::optional<int64_t>& value);

}  // namespace quvo::server::money
