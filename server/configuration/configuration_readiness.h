// The dependency readiness report: all thirteen dependencies, every time. Statuses come from
// the INFRASTRUCTURE and CONTENT_RISK settings behind them and from probes of what this server
// really has (its database and its file store); see README.md for the mapping.
#pragma once

#include <expected>
#include <string>

#include "configuration/configuration_schema.h"
#include "database.h"
#include "file_store.h"

namespace quvo::server::configuration {

// {checkedAt, overallReady, dependencies: {key: {status, configured}}}; overallReady holds
// while no dependency is NOT_READY.
std::expected<Json, std::string> readiness_report(Database& db, const FileStore& files);

}  // namespace quvo::server::configuration
