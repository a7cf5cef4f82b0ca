// The catalogue's rules without HTTP or SQL: codes, and reading an attribute-tree batch
// against the tree it replaces.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_error.h"
#include "request_reader.h"

namespace quvo::server::catalogue {

inline constexpr int64_t kMaxSortOrder = 2'147'483'647;
inline constexpr size_t kMaxTreeNodes = 5000;

// Games and service types: a lower-case letter, then 1 to 49 lower-case letters, digits or "-".
bool is_catalog_code(std::string_view code);
// Attribute nodes and options: a lower-case letter, then up to 79 of [a-z0-9_-].
bool is_attribute_code(std::string_view code);
// "attribute-" and a UUID in its 8-4-4-4-12 hexadecimal form.
bool is_client_key(std::string_view key);

// A node of the stored tree, as far as a batch may keep or must match it.
struct StoredNode {
  std::string code;
  std::optional<int64_t> min_selections;
  std::optional<int64_t> max_selections;
  nlohmann::json metadata = nullptr;
  std::set<std::string> option_ids;
};
// document_id -> node, every node of the game.
using StoredTree = std::map<std::string, StoredNode, std::less<>>;

struct OptionInput {
  std::optional<std::string> document_id;  // absent: a new option
  std::string code;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> icon_file_id;
  std::vector<std::string> asset_file_ids;
  nlohmann::json metadata = nullptr;
  std::string status;
  int64_t sort_order = 0;
};

struct NodeInput {
  FieldPath path;                          // where the node stands in the request
  std::optional<std::string> document_id;  // absent: a new node, named by client_key
  std::string client_key;
  std::string code;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> icon_file_id;
  std::vector<std::string> asset_file_ids;
  std::string selection_mode;
  bool required_on_custom_order = false;
  std::string matching_behavior;
  // Absent on an edited node: the stored values stay.
  std::optional<int64_t> min_selections;
  std::optional<int64_t> max_selections;
  nlohmann::json metadata = nullptr;
  std::string status;
  int64_t sort_order = 0;
  std::vector<std::string> service_type_ids;
  std::vector<OptionInput> options;
  std::vector<NodeInput> children;
};

struct TreeBatch {
  std::vector<NodeInput> roots;
  nlohmann::json option_links = nlohmann::json::array();
  size_t node_count = 0;
};

// The batch body without `expectedVersion` (the caller compares it first): 400 naming every
// malformed node, a foreign or repeated id, a stored node left out, or an option link to an
// unknown id; 409 CATALOG_ATTRIBUTE_CODE_EXISTS when two nodes share a code.
ApiResult<TreeBatch> read_tree_batch(const nlohmann::json& body, const StoredTree& stored);

// Every id a node or option of the batch names, for the caller to check against its tables.
struct ReferencedIds {
  std::vector<std::pair<FieldPath, std::string>> files;
  std::vector<std::pair<FieldPath, std::string>> service_types;
};
ReferencedIds referenced_ids(const TreeBatch& batch);

}  // namespace quvo::server::catalogue
