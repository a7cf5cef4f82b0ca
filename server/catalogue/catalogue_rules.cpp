/*
 * Reads an attribute-tree request into NodeInput and OptionInput values and checks it against the
 * stored tree, without database access. read_tree_batch walks the nodes depth first through one
 * BatchReader, whose nodes and node methods call each other for each level of children while
 * shared sets gather the ids, client keys and codes met so far. The whole-tree checks read those
 * sets, so they must run after the walk. Field problems collect in one FieldErrors and are
 * returned together, while a repeated node code is kept aside for its own 409. referenced_ids
 * later flattens the file and service type ids out of the finished batch.
 */
#include "catalogue/catalogue_rules.h"

#include <array>

namespace quvo::server::catalogue {
namespace {

bool lower_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The size test comes first because front() needs a non-empty string, so min_size must be at least
// 1. With the callers' bounds, "a" passes as an attribute code (1 to 80) and fails as a catalogue
// code (2 to 50).
bool code_shape(std::string_view code, size_t min_size, size_t max_size, bool underscore) {
  if (code.size() < min_size || code.size() > max_size || code.front() < 'a' || code.front() > 'z')
    return false;
  for (char c : code) {
    if (!lower_or_digit(c) && c != '-' && !(underscore && c == '_'))
      return false;
  }
  return true;
}

// These three lists hold the same values as the CHECK constraints in create_schema; a value added
// only here would pass the reader and then fail the constraint when stored.
const std::array<std::string, 2> kStatuses = {"ENABLED", "DISABLED"};
const std::array<std::string, 3> kSelectionModes = {"GROUP", "SINGLE", "MULTIPLE"};
const std::array<std::string, 2> kMatchingBehaviors = {"MATCH_REQUIRED", "INFORMATIONAL"};
// Measured on the compact dump of the parsed value, 8192 bytes, so whitespace between tokens in
// the request does not count.
constexpr size_t kMaxMetadataBytes = 8 * 1024;
// The refusal text in check_links repeats 2000 as a literal, so the two have to change together.
constexpr size_t kMaxOptionLinks = 2000;

std::string node_label(const std::string& code) {
  return code.empty() ? "属性" : "属性 " + code;
}

// One instance serves one batch: the sets and the counter are not reset, so a second batch would
// see the first one's ids as repeats. The stored tree is held by reference and must outlive the
// reader.
class BatchReader {
 public:
  explicit BatchReader(const StoredTree& stored) : stored_(stored) {}

  // Reads one list of siblings and, through node, everything below it. An absent "children" is an
  // empty list, while an absent "nodes" is refused. A member that is present but yields no list
  // gets no further error here.
  std::vector<NodeInput> nodes(Reader& parent, std::string_view member) {
    std::vector<NodeInput> out;
    auto list = parent.objects(member, kMaxTreeNodes, Presence::kOptional);
    if (!list) {
      if (parent.has(member))
        return out;
      if (member == "nodes")
        parent.refuse(member, "必填");
      return out;
    }
    for (auto& reader : *list) {
      // The limit passed to objects applies to a single list, while count_ runs over the whole
      // tree: two lists of 3000 nodes each fit, yet the 5001st node met is refused.
      if (++count_ > kMaxTreeNodes) {
        reader.refuse("code", "属性树最多 " + std::to_string(kMaxTreeNodes) + " 个节点");
        return out;
      }
      out.push_back(node(reader));
    }
    return out;
  }

  // The result is only a flag: "set" means out was written. An absent value and a refused one both
  // give nullopt and leave out untouched, so a caller that must tell them apart asks has.
  std::optional<std::string> metadata_of(Reader& r, nlohmann::json& out) {
    const nlohmann::json* value = r.raw("metadata");
    if (value == nullptr)
      return std::nullopt;
    if (!value->is_object()) {
      r.refuse("metadata", "必须是对象");
    } else if (value->dump().size() > kMaxMetadataBytes) {
      r.refuse("metadata", "最多 8 KiB");
    } else {
      out = *value;
      return "set";
    }
    return std::nullopt;
  }

  // Goes on reading after a refusal so that one reply can name several problems. document_id is
  // set only for an id that is in the stored tree and new to this request, client_key only for a
  // well-formed key not used before.
  NodeInput node(Reader& r) {
    NodeInput node;
    node.path = r.base();
    // Lower-cased before the checks, so "Map_2" is accepted as "map_2" and clashes with another
    // "map_2".
    node.code = to_code(r.text("code", {.max_chars = 80}).value_or(""));
    std::string label = node_label(node.code);
    if (!node.code.empty() && !is_attribute_code(node.code))
      r.refuse("code", label + "：编码需以小写字母开头，仅含小写字母、数字、下划线或中划线");
    auto id = r.text("documentId", {.required = false, .max_chars = 64});
    auto key = r.text("clientKey", {.required = false, .max_chars = 64});
    // Stays null for a new node and for a refused id; the stored defaults and the option ownership
    // check below depend on that.
    const StoredNode* stored = nullptr;
    if (id && key) {
      r.refuse("clientKey", label + "：已有节点不能再带 clientKey");
    } else if (id) {
      auto found = stored_.find(*id);
      if (found == stored_.end()) {
        r.refuse("documentId", label + "：节点不属于该游戏的属性树");
      } else if (!seen_ids_.insert(*id).second) {
        r.refuse("documentId", label + "：节点在请求中重复出现");
      } else {
        node.document_id = *id;
        stored = &found->second;
        if (!node.code.empty() && node.code != found->second.code)
          r.refuse("code", label + "：属性编码创建后不可修改");
      }
    } else if (!key || !is_client_key(*key)) {
      // Each node needs exactly one of the two identifiers, so a node that sends neither is
      // refused here as well.
      r.refuse("clientKey", label + "：新节点需要 \"attribute-\" 加 UUID 形式的 clientKey");
    } else if (!seen_keys_.insert(*key).second) {
      r.refuse("clientKey", label + "：clientKey 在请求中重复出现");
    } else {
      node.client_key = *key;
    }
    // Node codes are unique across the whole tree, not just among siblings. Only the first repeat
    // is remembered, and it stays out of the field errors because it has its own reply.
    if (!node.code.empty() && !codes_.insert(node.code).second && duplicate_code_.empty())
      duplicate_code_ = node.code, duplicate_path_ = node.path;

    node.name = r.text("name", {.max_chars = 120}).value_or("");
    node.description = r.text("description", {.required = false, .max_chars = 2000});
    node.icon_file_id = r.text("iconFileId", {.required = false, .max_chars = 64});
    node.asset_file_ids = r.texts("assetFileIds", 50, {.max_chars = 64}, Presence::kOptional)
                              .value_or(std::vector<std::string>{});
    node.selection_mode = r.enumeration("selectionMode", kSelectionModes).value_or("");
    node.required_on_custom_order =
        r.boolean("requiredOnCustomOrder", Presence::kOptional).value_or(false);
    if (node.selection_mode == "GROUP" && node.required_on_custom_order)
      r.refuse("requiredOnCustomOrder", label + "：分组属性不能设置为下单必选");
    node.matching_behavior = r.enumeration("matchingBehavior", kMatchingBehaviors).value_or("");
    node.status = r.enumeration("status", kStatuses).value_or("");
    node.sort_order = r.integer("sortOrder", 0, kMaxSortOrder).value_or(0);
    (void)r.boolean("moveToRoot", Presence::kOptional);
    node.service_type_ids = r.texts("serviceTypeIds", 200, {.max_chars = 64}, Presence::kOptional)
                                .value_or(std::vector<std::string>{});

    // The console leaves these out of the node it edits; absent means "as stored".
    bool has_min = r.has("minSelections");
    bool has_max = r.has("maxSelections");
    node.min_selections = r.integer("minSelections", 0, 1000, Presence::kOptional);
    node.max_selections = r.integer("maxSelections", 0, 1000, Presence::kOptional);
    if (!has_min && stored)
      node.min_selections = stored->min_selections;
    if (!has_max && stored)
      node.max_selections = stored->max_selections;
    // Compares the merged pair: with a stored range of 1 to 3, a request that sends only
    // minSelections 5 is refused because 5 exceeds the stored 3.
    if (node.min_selections && node.max_selections && *node.min_selections > *node.max_selections)
      r.refuse("maxSelections", label + "：最多可选数不能小于最少可选数");
    // The has test keeps a refused value from being silently swapped for the stored one. An
    // explicit empty object counts as sent and replaces the stored metadata.
    if (!metadata_of(r, node.metadata) && stored && !r.has("metadata"))
      node.metadata = stored->metadata;

    node.options = options(r, label, stored);
    node.children = nodes(r, "children");
    return node;
  }

  // Option codes need to be unique only within their node, hence the local set, while
  // seen_options_ spans the whole batch. Unlike a stored node, a stored option may be left out
  // without a refusal.
  std::vector<OptionInput> options(Reader& r, const std::string& label, const StoredNode* stored) {
    std::vector<OptionInput> out;
    auto list = r.objects("options", 200, Presence::kOptional);
    if (!list)
      return out;
    std::set<std::string> codes;
    for (auto& o : *list) {
      OptionInput option;
      option.code = to_code(o.text("code", {.max_chars = 80}).value_or(""));
      if (!option.code.empty() && !is_attribute_code(option.code))
        o.refuse("code", label + "：选项编码需以小写字母开头，仅含小写字母、数字、下划线或中划线");
      if (!option.code.empty() && !codes.insert(option.code).second)
        o.refuse("code", label + "：选项编码 " + option.code + " 重复");
      option.document_id = o.text("documentId", {.required = false, .max_chars = 64});
      if (option.document_id) {
        // An option cannot move: sent under a new node or under a different stored node, its id is
        // not among that node's option_ids.
        if (stored == nullptr || !stored->option_ids.contains(*option.document_id))
          o.refuse("documentId", label + "：选项不属于该属性");
        else if (!seen_options_.insert(*option.document_id).second)
          o.refuse("documentId", label + "：选项在请求中重复出现");
      }
      option.name = o.text("name", {.max_chars = 120}).value_or("");
      option.description = o.text("description", {.required = false, .max_chars = 2000});
      option.icon_file_id = o.text("iconFileId", {.required = false, .max_chars = 64});
      option.asset_file_ids = o.texts("assetFileIds", 50, {.max_chars = 64}, Presence::kOptional)
                                  .value_or(std::vector<std::string>{});
      (void)metadata_of(o, option.metadata);
      option.status = o.enumeration("status", kStatuses).value_or("");
      option.sort_order = o.integer("sortOrder", 0, kMaxSortOrder).value_or(0);
      out.push_back(std::move(option));
    }
    return out;
  }

  // Relies on the finished walk, since a stored node may turn up at any depth. Reports only the
  // first missing node, in document id order.
  void check_complete(Reader& root) {
    for (const auto& [id, node] : stored_) {
      if (!seen_ids_.contains(id)) {
        root.refuse("nodes", "属性树缺少已有节点 " + node.code + "；删除属性请使用删除命令");
        return;
      }
    }
  }

  // Option links may only name nodes and options that the saved tree keeps.
  void check_links(Reader& root, nlohmann::json& out) {
    const nlohmann::json* links = root.raw("optionLinks");
    if (links == nullptr)
      return;
    if (!links->is_array() || links->size() > kMaxOptionLinks) {
      root.refuse("optionLinks", "必须是最多 2000 项的数组");
      return;
    }
    // Knows only stored ids met in the walk, so a link cannot name a new node by its clientKey.
    // is_string comes first because get would throw on another type.
    auto known = [&](const nlohmann::json& id) {
      return id.is_string() && (seen_ids_.contains(id.get<std::string>()) ||
                                seen_options_.contains(id.get<std::string>()));
    };
    for (const auto& link : *links) {
      if (!link.is_object()) {
        root.refuse("optionLinks", "每一项必须是对象");
        return;
      }
      // Members are chosen by suffix: sourceOptionId is looked up as one id, targetAttributeIds
      // item by item, and a name with neither ending is not looked up.
      for (const auto& [name, value] : link.items()) {
        bool ids = name.ends_with("Ids") && value.is_array();
        bool unknown = false;
        if (name.ends_with("Id"))
          unknown = !known(value);
        else if (ids)
          for (const auto& id : value)
            unknown |= !known(id);
        if (unknown) {
          root.refuse("optionLinks", "选项关联引用了不存在的属性或选项（" + name + "）");
          return;
        }
      }
    }
    out = *links;
  }

  size_t count() const { return count_; }
  const std::string& duplicate_code() const { return duplicate_code_; }
  const FieldPath& duplicate_path() const { return duplicate_path_; }

 private:
  // Changes ASCII letters only, whatever the locale; other bytes pass through and are left to the
  // shape check.
  static std::string to_code(std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  }

  const StoredTree& stored_;
  std::set<std::string> seen_ids_;
  std::set<std::string> seen_keys_;
  std::set<std::string> seen_options_;
  std::set<std::string> codes_;
  std::string duplicate_code_;
  FieldPath duplicate_path_;
  size_t count_ = 0;
};

// Adds a node's own ids before its children's and keeps duplicates, so each use has its own path.
// An option's files are reported at the node's "options" member, without the option's index.
void collect(const std::vector<NodeInput>& nodes, ReferencedIds& ids) {
  for (const auto& node : nodes) {
    auto at = [&](std::string_view member) {
      FieldPath path = node.path;
      path.emplace_back(std::string(member));
      return path;
    };
    if (node.icon_file_id)
      ids.files.emplace_back(at("iconFileId"), *node.icon_file_id);
    for (const auto& id : node.asset_file_ids)
      ids.files.emplace_back(at("assetFileIds"), id);
    for (const auto& option : node.options) {
      if (option.icon_file_id)
        ids.files.emplace_back(at("options"), *option.icon_file_id);
      for (const auto& id : option.asset_file_ids)
        ids.files.emplace_back(at("options"), id);
    }
    for (const auto& id : node.service_type_ids)
      ids.service_types.emplace_back(at("serviceTypeIds"), id);
    collect(node.children, ids);
  }
}

}  // namespace

bool is_catalog_code(std::string_view code) {
  return code_shape(code, 2, 50, false);
}

bool is_attribute_code(std::string_view code) {
  return code_shape(code, 1, 80, true);
}

bool is_client_key(std::string_view key) {
  constexpr std::string_view kPrefix = "attribute-";
  if (!key.starts_with(kPrefix))
    return false;
  std::string_view uuid = key.substr(kPrefix.size());
  if (uuid.size() != 36)
    return false;
  // Groups of 8-4-4-4-12 put the dashes at 8, 13, 18 and 23; with 32 hexadecimal digits that makes
  // 36 characters. Both letter cases pass, and the version digit is not checked.
  for (size_t i = 0; i < uuid.size(); ++i) {
    char c = uuid[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (dash ? c != '-' : !hex)
      return false;
  }
  return true;
}

ApiResult<TreeBatch> read_tree_batch(const nlohmann::json& body, const StoredTree& stored) {
  FieldErrors errors;
  Reader root = Reader::body(body, errors);
  BatchReader reader(stored);
  TreeBatch batch;
  batch.roots = reader.nodes(root, "nodes");
  // Needs an error-free walk: a node whose id was refused is not in seen_ids_ and would be
  // reported as missing on top of its real error.
  if (errors.empty())
    reader.check_complete(root);
  if (errors.empty())
    reader.check_links(root, batch.option_links);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Reached only without field errors, so a request with both kinds of problem gets the field
  // errors first.
  if (!reader.duplicate_code().empty()) {
    return std::unexpected(
        make_error(409, "CATALOG_ATTRIBUTE_CODE_EXISTS", "属性编码已存在",
                   {{"code", reader.duplicate_code()}, {"path", reader.duplicate_path()}}));
  }
  batch.node_count = reader.count();
  return batch;
}

ReferencedIds referenced_ids(const TreeBatch& batch) {
  ReferencedIds ids;
  collect(batch.roots, ids);
  return ids;
}

}  // namespace quvo::server::catalogue
