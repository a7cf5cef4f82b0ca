// Games, their attribute trees and the attribute images.
#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "catalogue/catalogue.h"
#include "catalogue/catalogue_records.h"
#include "catalogue/catalogue_rules.h"
#include "crypto.h"
#include "list_page.h"
#include "multipart.h"
#include "schema.h"

namespace quvo::server::catalogue {
namespace {

// Added to the current time in whole seconds to form the time passed to access_url, so a reply
// built at second 1,000 passes 1,300. Both the game icon links and the link of a freshly uploaded
// image use it.
constexpr int64_t kIconLinkSeconds = 300;
// Attribute images: maxImageSizeBytes of FILE_NOTIFICATION. The request itself is bounded by
// the server's body limit (2 MiB for every route today), so larger files are refused there.
constexpr int64_t kAttributeImageMaxBytes = 10 << 20;
// Handed to FileStore::put by upload_image together with the sniffed type. The shared limit works
// out at 10 * 1,048,576 = 10,485,760 bytes for each of the three types.
constexpr UploadType kAttributeImages[] = {{"image/jpeg", kAttributeImageMaxBytes},
                                           {"image/png", kAttributeImageMaxBytes},
                                           {"image/webp", kAttributeImageMaxBytes}};

// Shared by the early check in save_tree and by bump_tree_version, so a client gets the same
// answer whether the clash is noticed before the transaction or inside it.
constexpr std::string_view kTreeConflict = "属性树已被其他管理员修改，请刷新属性树后重试";

// For database failures and for rows that must exist but do not. Refusals the client can act on,
// such as a duplicate code or a missing game, are built with make_error and their own status
// instead.
ApiError internal(const std::string& what) {
  return internal_failure("catalogue: " + what);
}

// game_from reads these columns by position, so a column added or moved here needs the same change
// there. The g. prefix means each query using the list must alias games as g, as list_games,
// reread and find_game do.
constexpr const char* kGameColumns =
    "g.id, g.document_id, g.code, g.name, g.intro, g.icon_file_id, g.featured, g.status, "
    "g.sort_order, g.attribute_config_version, g.option_links";

// The statement must be standing on a row selected with kGameColumns. Intro and icon keep NULL
// apart from empty text, which later decides between a JSON null and a string in the reply.
GameRow game_from(const Statement& row) {
  GameRow game;
  game.id = row.int_at(0);
  game.document_id = row.text_at(1);
  game.code = row.text_at(2);
  game.name = row.text_at(3);
  game.intro = row.optional_text_at(4);
  game.icon_file_id = row.optional_text_at(5);
  game.featured = row.int_at(6) != 0;
  game.status = row.text_at(7);
  game.sort_order = row.int_at(8);
  game.tree_version = row.int_at(9);
  game.option_links = row.text_at(10);
  return game;
}

// Parsing runs with exceptions off, so broken text gives a discarded value, which is not an array
// and ends up as an empty list, just like valid JSON of another shape such as an object. The
// elements are not checked here; callers skip the ones that are not strings.
nlohmann::json ids_of(const std::string& json_text) {
  auto parsed = nlohmann::json::parse(json_text, nullptr, false);
  return parsed.is_array() ? parsed : nlohmann::json::array();
}

// SQL NULL, text that does not parse and the JSON text null all become JSON null. TreeWriter
// compares metadata in this parsed form, so differences of spacing or key order in the stored text
// do not count as a change.
nlohmann::json metadata_of(const std::optional<std::string>& text) {
  if (!text)
    return nullptr;
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  return parsed.is_discarded() ? nlohmann::json(nullptr) : parsed;
}

// The rows' indexes in pre-order, given each row's id and parent in sibling order. A parent
// that is not among the rows would be a broken tree; its node shows as a root.
std::vector<size_t> pre_order(const std::vector<std::pair<int64_t, std::optional<int64_t>>>& rows) {
  // Filled completely before parents are looked up, because rows come in sibling order and a child
  // may stand before its parent.
  std::unordered_map<int64_t, size_t> index;
  for (size_t i = 0; i < rows.size(); ++i)
    index[rows[i].first] = i;
  // An empty optional is a valid map key and holds the roots. Each child list keeps the order in
  // which the rows arrived, which is how the caller's ORDER BY survives into the result.
  std::map<std::optional<int64_t>, std::vector<size_t>> children;
  for (size_t i = 0; i < rows.size(); ++i) {
    auto parent = rows[i].second;
    children[parent && index.contains(*parent) ? parent : std::nullopt].push_back(i);
  }
  std::vector<size_t> order;
  order.reserve(rows.size());
  // Held in a std::function because the lambda has to call itself by name. With rows (1, none),
  // (2, 1), (3, none), (4, 1) the roots are indexes 0 and 2 and the children of 1 are indexes 1
  // and 3, so the order comes out as 0, 1, 3, 2.
  std::function<void(std::optional<int64_t>)> walk = [&](std::optional<int64_t> id) {
    auto found = children.find(id);
    if (found == children.end())
      return;
    for (size_t i : found->second) {
      order.push_back(i);
      walk(rows[i].first);
    }
  };
  walk(std::nullopt);
  return order;
}

// The nodes of a game, children in their sibling order, visited in pre-order, as
// {documentId, name, status} summaries.
class NodeSummaries {
 public:
  // Rows are kept as the query gave them and only order_ describes the tree. The links list and
  // rows_ grow by one entry in the same step, so an index returned by pre_order is valid for both.
  static ApiResult<NodeSummaries> load(Database& db, int64_t game_id) {
    NodeSummaries nodes;
    auto rows = db.prepare(
        "SELECT id, parent_id, document_id, name, status FROM attribute_nodes WHERE game_id = ?1 "
        "ORDER BY sort_order, position, id");
    if (!rows)
      return std::unexpected(internal(rows.error()));
    rows->bind(1, game_id);
    std::vector<std::pair<int64_t, std::optional<int64_t>>> links;
    while (rows->step()) {
      links.emplace_back(rows->int_at(0),
                         rows->is_null(1) ? std::nullopt : std::optional(rows->int_at(1)));
      nodes.rows_.push_back({{"documentId", rows->text_at(2)},
                             {"name", rows->text_at(3)},
                             {"status", rows->text_at(4)}});
    }
    // step() returns false at the end of the rows and also on a failure, so the error text has to
    // be looked at after the loop. Without this check a read that broke off halfway would pass for
    // a shorter tree. The other reading loops follow the same pattern.
    if (!rows->error().empty())
      return std::unexpected(internal(rows->error()));
    nodes.order_ = pre_order(links);
    return nodes;
  }

  nlohmann::json summaries() const {
    nlohmann::json out = nlohmann::json::array();
    for (size_t i : order_)
      out.push_back(rows_[i]);
    return out;
  }

  size_t size() const { return rows_.size(); }

 private:
  std::vector<nlohmann::json> rows_;
  std::vector<size_t> order_;
};

// Appends `text` as a JSON string. Stored texts came through the typed reader, so they are
// UTF-8; anything else goes through the JSON library, which replaces what is not.
void append_json_string(std::string& out, std::string_view text) {
  // The library's default dump throws on bytes that are not UTF-8. The replace handler puts the
  // Unicode replacement character there instead, so one bad text cannot make the whole tree
  // unreadable.
  if (!checked_utf16_length(text)) {
    out += nlohmann::json(std::string(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return;
  }
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          static constexpr char kHex[] = "0123456789abcdef";
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text)
    append_json_string(out, *text);
  else
    out += "null";
}

// JSON text stored by this server (metadata, option links) goes out as stored once it parses;
// anything that does not becomes `fallback`.
void append_stored_json(std::string& out, const std::optional<std::string>& text,
                        std::string_view fallback) {
  // accept() checks the syntax without building a value, which keeps the tree cheap to write. The
  // fallback is copied without any check or escaping, so it must be valid JSON itself, as the two
  // in use, null and [], are.
  if (text && nlohmann::json::accept(*text))
    out += *text;
  else
    out += fallback;
}

// [{"documentId": id}, ...] of a stored id list.
void append_file_refs(std::string& out, const std::string& ids_text) {
  out += '[';
  // The stored form of an empty list skips the parser. Other spellings of an empty array take the
  // longer way and give the same output.
  if (ids_text != "[]") {
    // A flag rather than the element's index decides on the comma, because elements that are not
    // strings are skipped: ["a", 5, "b"] gives two objects with one comma between them, and [5,
    // "a"] starts without one.
    bool first = true;
    for (const auto& id : ids_of(ids_text)) {
      if (!id.is_string())
        continue;
      out += first ? "{\"documentId\":" : ",{\"documentId\":";
      append_json_string(out, id.get_ref<const std::string&>());
      out += '}';
      first = false;
    }
  }
  out += ']';
}

// The key is the caller's business: append_node leaves icon out for a node without one, but writes
// it as null for an option.
void append_file_ref(std::string& out, const std::optional<std::string>& id) {
  if (!id) {
    out += "null";
    return;
  }
  out += "{\"documentId\":";
  append_json_string(out, *id);
  out += '}';
}

// The whole attribute tree of a game, written straight to JSON text: a tree of hundreds of
// nodes is read often (every catalogue editor loads a hundred of them), and a document of
// JSON values for it costs several times the text itself.
class TreeText {
 public:
  // The version and the option links come from the row passed in, while the nodes are read afresh.
  // The row must therefore be as new as the nodes: save_tree reads the game again after writing
  // and passes that row, not the one it started with.
  static ApiResult<std::string> write(Database& db, const GameRow& game) {
    TreeText tree;
    if (auto r = tree.load(db, game.id); !r)
      return std::unexpected(r.error());
    std::string out;
    // A rough guess to avoid repeated growth, not a limit: 100 nodes reserve 64,128 bytes, and
    // longer texts still make the string grow.
    out.reserve(tree.nodes_.size() * 640 + 128);
    out += "{\"configVersion\":";
    out += std::to_string(game.tree_version);
    out += ",\"nodes\":";
    tree.append_children(out, std::nullopt);
    out += ",\"optionLinks\":";
    append_stored_json(out, game.option_links, "[]");
    out += '}';
    return out;
  }

 private:
  // load() fills this by position from three strings, so swapping two fields would still compile
  // and would put names under code in the reply. Note that code comes last here but before name in
  // Option and Node.
  struct Type {
    std::string document_id, name, code;
  };
  struct Option {
    std::string document_id, code, name;
    std::optional<std::string> description, icon_file_id;
    std::string asset_file_ids;
    std::optional<std::string> metadata;
    std::string status;
    int64_t sort_order = 0;
  };
  // Filled in field order by the braces in load(), so fields and selected columns have to move
  // together. The two vectors at the end start empty and are filled by the later queries.
  struct Node {
    int64_t id = 0;
    std::optional<int64_t> parent;
    std::string document_id, code, name;
    std::optional<std::string> description, icon_file_id;
    std::string asset_file_ids, selection_mode;
    bool required_on_custom_order = false;
    std::string matching_behavior;
    std::optional<int64_t> min_selections, max_selections;
    std::optional<std::string> metadata;
    std::string status;
    int64_t sort_order = 0;
    std::vector<Type> types;
    std::vector<Option> options;
  };

  // Three flat queries replace one query per node. Nodes have to be read first, since types and
  // options find their owner through index_, and children_ is built last, once every node of the
  // game is known.
  ApiResult<void> load(Database& db, int64_t game_id) {
    auto rows = db.prepare(
        "SELECT id, parent_id, document_id, code, name, description, icon_file_id, "
        "asset_file_ids, selection_mode, required_on_custom_order, matching_behavior, "
        "min_selections, max_selections, metadata, status, sort_order FROM attribute_nodes "
        "WHERE game_id = ?1 ORDER BY sort_order, position, id");
    if (!rows)
      return std::unexpected(internal(rows.error()));
    rows->bind(1, game_id);
    // Keeps NULL apart from zero, so a minimum of 0 is written as 0 and an unset one as null.
    auto optional_int = [&](int column) {
      return rows->is_null(column) ? std::nullopt : std::optional(rows->int_at(column));
    };
    while (rows->step()) {
      Node node{rows->int_at(0),
                optional_int(1),
                rows->text_at(2),
                rows->text_at(3),
                rows->text_at(4),
                rows->optional_text_at(5),
                rows->optional_text_at(6),
                rows->text_at(7),
                rows->text_at(8),
                rows->int_at(9) != 0,
                rows->text_at(10),
                optional_int(11),
                optional_int(12),
                rows->optional_text_at(13),
                rows->text_at(14),
                rows->int_at(15),
                {},
                {}};
      // A position is stored rather than a pointer because nodes_ may move its elements while it
      // grows. It is taken before the push_back, when the size is still the index of the node
      // about to be added.
      index_[node.id] = nodes_.size();
      nodes_.push_back(std::move(node));
    }
    if (!rows->error().empty())
      return std::unexpected(internal(rows->error()));
    auto types = db.prepare(
        "SELECT ns.node_id, s.document_id, s.name, s.code FROM node_service_types ns "
        "JOIN attribute_nodes n ON n.id = ns.node_id JOIN service_types s ON s.id = "
        "ns.service_type_id WHERE n.game_id = ?1 ORDER BY s.sort_order, s.code");
    if (!types)
      return std::unexpected(internal(types.error()));
    types->bind(1, game_id);
    while (types->step()) {
      // Rows arrive ordered by the service type, not by the node, so each one is looked up. Every
      // node still gets its types in the right order, because appending keeps the order of the
      // rows. A row whose node was not read above is dropped.
      if (auto it = index_.find(types->int_at(0)); it != index_.end())
        nodes_[it->second].types.push_back(
            {types->text_at(1), types->text_at(2), types->text_at(3)});
    }
    if (!types->error().empty())
      return std::unexpected(internal(types->error()));
    auto options = db.prepare(
        "SELECT o.node_id, o.document_id, o.code, o.name, o.description, o.icon_file_id, "
        "o.asset_file_ids, o.metadata, o.status, o.sort_order FROM attribute_options o "
        "JOIN attribute_nodes n ON n.id = o.node_id WHERE n.game_id = ?1 "
        "ORDER BY o.sort_order, o.position, o.id");
    if (!options)
      return std::unexpected(internal(options.error()));
    options->bind(1, game_id);
    while (options->step()) {
      auto it = index_.find(options->int_at(0));
      if (it == index_.end())
        continue;
      nodes_[it->second].options.push_back(
          {options->text_at(1), options->text_at(2), options->text_at(3),
           options->optional_text_at(4), options->optional_text_at(5), options->text_at(6),
           options->optional_text_at(7), options->text_at(8), options->int_at(9)});
    }
    if (!options->error().empty())
      return std::unexpected(internal(options->error()));
    // A parent that is not among the game's nodes would be a broken tree; it shows as a root.
    for (size_t i = 0; i < nodes_.size(); ++i) {
      // This cannot be done while reading: a child with sort order 0 comes before a parent with
      // sort order 5, and would then be taken for a root.
      auto parent = nodes_[i].parent;
      children_[parent && index_.contains(*parent) ? parent : std::nullopt].push_back(i);
    }
    return {};
  }

  // Calls append_node, which calls back here for the node's own children, so the depth of the
  // recursion is the depth of the tree. The brackets are written even when nothing is found, and a
  // leaf gets an empty array rather than a missing key.
  void append_children(std::string& out, std::optional<int64_t> parent) const {
    out += '[';
    if (auto found = children_.find(parent); found != children_.end()) {
      bool first = true;
      for (size_t i : found->second) {
        if (!first)
          out += ',';
        append_node(out, nodes_[i]);
        first = false;
      }
    }
    out += ']';
  }

  void append_node(std::string& out, const Node& node) const {
    // Starts with a comma, so it may only follow a member already written to the same object;
    // documentId is therefore written by hand as the first one. Names are not escaped and have to
    // be plain literals.
    auto field = [&](std::string_view name) {
      out += ",\"";
      out += name;
      out += "\":";
    };
    auto optional_int = [&](const std::optional<int64_t>& value) {
      out += value ? std::to_string(*value) : "null";
    };
    out += "{\"documentId\":";
    append_json_string(out, node.document_id);
    field("code");
    append_json_string(out, node.code);
    field("name");
    append_json_string(out, node.name);
    field("description");
    append_optional_string(out, node.description);
    // Unlike the other optional fields, a node's icon is left out altogether when there is none,
    // while the options below always carry the key.
    if (node.icon_file_id) {
      field("icon");
      append_file_ref(out, node.icon_file_id);
    }
    field("assets");
    append_file_refs(out, node.asset_file_ids);
    field("selectionMode");
    append_json_string(out, node.selection_mode);
    field("requiredOnCustomOrder");
    out += node.required_on_custom_order ? "true" : "false";
    field("matchingBehavior");
    append_json_string(out, node.matching_behavior);
    field("minSelections");
    optional_int(node.min_selections);
    field("maxSelections");
    optional_int(node.max_selections);
    field("metadata");
    append_stored_json(out, node.metadata, "null");
    field("status");
    append_json_string(out, node.status);
    field("sortOrder");
    out += std::to_string(node.sort_order);
    field("serviceTypes");
    out += '[';
    for (size_t i = 0; i < node.types.size(); ++i) {
      out += i == 0 ? "{\"documentId\":" : ",{\"documentId\":";
      append_json_string(out, node.types[i].document_id);
      out += ",\"name\":";
      append_json_string(out, node.types[i].name);
      out += ",\"code\":";
      append_json_string(out, node.types[i].code);
      out += '}';
    }
    out += ']';
    field("options");
    out += '[';
    for (size_t i = 0; i < node.options.size(); ++i) {
      const Option& option = node.options[i];
      out += i == 0 ? "{\"documentId\":" : ",{\"documentId\":";
      append_json_string(out, option.document_id);
      field("code");
      append_json_string(out, option.code);
      field("name");
      append_json_string(out, option.name);
      field("description");
      append_optional_string(out, option.description);
      field("icon");
      append_file_ref(out, option.icon_file_id);
      field("assets");
      append_file_refs(out, option.asset_file_ids);
      field("metadata");
      append_stored_json(out, option.metadata, "null");
      field("status");
      append_json_string(out, option.status);
      field("sortOrder");
      out += std::to_string(option.sort_order);
      out += '}';
    }
    out += ']';
    field("children");
    append_children(out, node.id);
    out += '}';
  }

  std::vector<Node> nodes_;
  std::unordered_map<int64_t, size_t> index_;
  // Indexes into nodes_ under the parent's row id, with the empty key for roots. The lists follow
  // the order of the node query, so writing them front to back gives the siblings in display
  // order.
  std::map<std::optional<int64_t>, std::vector<size_t>> children_;
};

// The tree reply's data as text, ready for the envelope.
ApiResult<std::shared_ptr<const std::string>> tree_json(Database& db, const GameRow& game) {
  auto text = TreeText::write(db, game);
  if (!text)
    return std::unexpected(text.error());
  return std::make_shared<const std::string>(std::move(*text));
}

// The text goes into raw_data, not data, so it reaches the reply without being parsed into JSON
// values again. The shared pointer is moved and the text itself is not copied.
ApiReply tree_reply(std::shared_ptr<const std::string> tree) {
  ApiReply reply;
  reply.raw_data = std::move(tree);
  return reply;
}

// {documentId, name, status} rows of one query bound to the game's id.
ApiResult<nlohmann::json> summary_rows(Database& db, std::string_view sql, int64_t game_id) {
  // The columns are read by position, so the query must select document id, name and status in
  // that order and take the game's row id as ?1. The ORDER BY of the query is the order of the
  // array.
  auto rows = db.prepare(sql);
  if (!rows)
    return std::unexpected(internal(rows.error()));
  rows->bind(1, game_id);
  nlohmann::json out = nlohmann::json::array();
  while (rows->step()) {
    out.push_back({{"documentId", rows->text_at(0)},
                   {"name", rows->text_at(1)},
                   {"status", rows->text_at(2)}});
  }
  if (!rows->error().empty())
    return std::unexpected(internal(rows->error()));
  return out;
}

// Runs three queries per game, so a page of 20 games costs 60 on top of the list itself. They go
// through the request's own connection, which is why handlers that call this inside their
// transaction see what they have just written.
ApiResult<nlohmann::json> game_json(RequestContext& ctx, const FileStore& files,
                                    const GameRow& game) {
  auto types = summary_rows(ctx.db,
                            "SELECT s.document_id, s.name, s.status FROM game_service_types gs "
                            "JOIN service_types s ON s.id = gs.service_type_id "
                            "WHERE gs.game_id = ?1 ORDER BY s.sort_order, s.code",
                            game.id);
  if (!types)
    return std::unexpected(types.error());
  auto packages = summary_rows(ctx.db,
                               "SELECT p.document_id, p.name, p.status FROM package_games pg JOIN "
                               "packages p ON p.id = pg.package_id WHERE pg.game_id = ?1 "
                               "ORDER BY p.sort_order, p.code",
                               game.id);
  if (!packages)
    return std::unexpected(packages.error());
  auto nodes = NodeSummaries::load(ctx.db, game.id);
  if (!nodes)
    return std::unexpected(nodes.error());
  // Stays null when the game has no icon, and also when no origin can be worked out for the
  // request. A filled link depends on the time of the reply, so two reads of an unchanged game may
  // differ in this field.
  nlohmann::json icon_url = nullptr;
  if (game.icon_file_id) {
    if (auto origin = link_origin(ctx.http)) {
      icon_url =
          files.access_url(*origin, *game.icon_file_id, now_millis() / 1000 + kIconLinkSeconds);
    }
  }
  return nlohmann::json{
      {"documentId", game.document_id},
      {"code", game.code},
      {"name", game.name},
      {"intro", game.intro ? nlohmann::json(*game.intro) : nullptr},
      {"iconFileId", game.icon_file_id ? nlohmann::json(*game.icon_file_id) : nullptr},
      {"iconUrl", icon_url},
      {"featured", game.featured},
      {"sortOrder", game.sort_order},
      {"status", game.status},
      {"attributeConfigVersion", game.tree_version},
      {"serviceTypes", *types},
      {"packages", *packages},
      {"extraAttributes", nodes->summaries()}};
}

// Used for creating and for editing. An absent icon has its own meaning in an edit: update_game
// keeps the stored one, while an absent intro clears the stored text.
struct GameInput {
  std::string code;
  std::string name;
  std::optional<std::string> intro;
  std::optional<std::string> icon_file_id;
  bool featured = false;
  int64_t sort_order = 0;
};

// Refusals are collected in errors and returned together near the end, so one reply can name
// several bad fields. The defaults filled in by value_or are placeholders that never leave this
// function when an error was recorded.
ApiResult<GameInput> read_game_input(RequestContext& ctx) {
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  GameInput input;
  auto code = body.text("code", {.max_chars = 50});
  if (code) {
    // Lowered before the check, so Card-Game is accepted and stored as card-game. The comparison
    // in update_game and the keyword search in list_games both rely on stored codes being lower
    // case.
    input.code = to_lower(*code);
    if (!is_catalog_code(input.code))
      body.refuse("code", "商品编码需以小写字母开头，仅含小写字母、数字和短横线，共 2-50 位");
  }
  input.name = body.text("name", {.max_chars = 80}).value_or("");
  input.intro = body.text("intro", {.required = false, .max_chars = 1000});
  input.icon_file_id = body.text("iconFileId", {.required = false, .max_chars = 64});
  input.featured = body.boolean("featured", Presence::kOptional).value_or(false);
  input.sort_order = body.integer("sortOrder", 0, kMaxSortOrder).value_or(0);
  // The lookup is made only when the body is otherwise valid, so a malformed request costs no
  // query. It also means that a wrong icon is reported only after the other fields are right.
  if (input.icon_file_id && errors.empty()) {
    auto exists = image_file_exists(ctx.db, *input.icon_file_id);
    if (!exists)
      return std::unexpected(exists.error());
    if (!*exists)
      body.refuse("iconFileId", "图标文件不存在或不是图片");
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return input;
}

// Returns the row as the database now has it, including values computed in SQL such as the raised
// versions and the icon kept by coalesce. Callers have just written or found this id, so a missing
// row is an internal failure and not a 404.
ApiResult<GameRow> reread(Database& db, int64_t id) {
  auto row = db.prepare(std::string("SELECT ") + kGameColumns + " FROM games g WHERE g.id = ?1");
  if (!row)
    return std::unexpected(internal(row.error()));
  row->bind(1, id);
  if (!row->step())
    return std::unexpected(internal("game " + std::to_string(id) + " vanished: " + row->error()));
  return game_from(*row);
}

// Names the game as it is in the row passed in: creating and editing pass the new row, deleting
// the old one. Callers add reason, before and after, and delete_attribute also replaces the target
// with the attribute.
AuditEntry game_entry(const GameRow& game, std::string action, std::string label) {
  AuditEntry entry;
  entry.module = kAuditModule;
  entry.action = std::move(action);
  entry.action_label = std::move(label);
  entry.target = {"CATALOG_GAME", game.name, game.code, game.document_id};
  return entry;
}

ApiResult<ApiReply> list_games(RequestContext& ctx, const FileStore& files) {
  static constexpr SortKey kSorts[] = {{"sortOrder", "g.sort_order", "g.code"}};
  static const std::array<std::string, 2> kStatuses = {"ENABLED", "DISABLED"};
  FieldErrors errors;
  Reader query = Reader::query(ctx.http.query(), errors);
  auto request = read_list_request(query, kSorts, "sortOrder");
  auto keyword = query.text("keyword", {.required = false, .max_chars = 100});
  auto status = query.enumeration("status", kStatuses, Presence::kOptional);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  ListQuery list(kGameColumns, "FROM games g");
  if (keyword) {
    // The name is lowered in SQL and the keyword here, while the code is already stored in lower
    // case. instr looks for plain text, so a % or _ in the keyword matches itself, which LIKE
    // would treat as a wildcard.
    std::string lowered = to_lower(*keyword);
    list.where("(instr(lower(g.name), ?) > 0 OR instr(g.code, ?) > 0)", {lowered, lowered});
  }
  if (status)
    list.where("g.status = ?", {*status});
  std::vector<GameRow> games;
  // The rows are only collected here, and the null returned is a placeholder. game_json runs its
  // own queries for each game, and these start once the list query has finished.
  auto page = list.run(ctx.db, *request, [&](const Statement& row) {
    games.push_back(game_from(row));
    return nlohmann::json();
  });
  if (!page)
    return std::unexpected(page.error());
  // Throws away the placeholders and puts in the finished games in the same order. The rest of the
  // page result stays as run() gave it.
  page->rows = nlohmann::json::array();
  for (const auto& game : games) {
    auto json = game_json(ctx, files, game);
    if (!json)
      return std::unexpected(json.error());
    page->rows.push_back(std::move(*json));
  }
  return list_reply(std::move(*page), *request);
}

ApiResult<ApiReply> create_game(RequestContext& ctx, const FileStore& files) {
  auto input = read_game_input(ctx);
  if (!input)
    return std::unexpected(input.error());
  Transaction tx(ctx.db);
  int64_t now = now_millis();
  // A new game starts disabled whatever the body says, so it can only be enabled through
  // change_game_status and its service type check. ?8 is used twice, which makes both timestamps
  // equal.
  auto insert = ctx.db.prepare(
      "INSERT INTO games(document_id, code, name, intro, icon_file_id, featured, status, "
      "sort_order, created_at, updated_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, 'DISABLED', ?7, ?8, ?8)");
  if (!insert)
    return std::unexpected(internal(insert.error()));
  insert->bind(1, crypto::uuid_v4()).bind(2, input->code).bind(3, input->name);
  insert->bind(4, input->intro).bind(5, input->icon_file_id).bind(6, input->featured ? 1 : 0);
  insert->bind(7, input->sort_order).bind(8, now);
  if (auto r = insert->run(); !r) {
    // The clash is learned from the insert itself and not from a lookup beforehand, so there is no
    // gap in which another request could take the same code. Other failures of the insert stay
    // internal.
    if (insert->unique_violation())
      return std::unexpected(
          make_error(409, "CATALOG_GAME_CODE_EXISTS", "商品编码已存在", {{"code", input->code}}));
    return std::unexpected(internal(r.error()));
  }
  // The id has to be fetched before anything else is inserted on this connection, the audit record
  // included, since it refers to the latest insert.
  auto game = reread(ctx.db, ctx.db.last_insert_id());
  if (!game)
    return std::unexpected(game.error());
  auto json = game_json(ctx, files, *game);
  if (!json)
    return std::unexpected(json.error());
  AuditEntry entry = game_entry(*game, "CATALOG_GAME_CREATE", "新增游戏商品");
  entry.after = *json;
  // The link is made for this reply and is good for minutes only, so it is kept out of the lasting
  // record. iconFileId stays and still names the file.
  entry.after.erase("iconUrl");
  // Recorded in the same transaction as the game: both are committed together or neither is.
  // Returning before commit() leaves the insert uncommitted.
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "creating a game"); !r)
    return std::unexpected(r.error());
  return reply_with(std::move(*json), 201);
}

ApiResult<ApiReply> update_game(RequestContext& ctx, const FileStore& files) {
  auto game = find_game(ctx.db, ctx.route.param("gameId"));
  if (!game)
    return std::unexpected(game.error());
  auto input = read_game_input(ctx);
  if (!input)
    return std::unexpected(input.error());
  // The body has to carry the code even though it cannot change. Because the input was lowered
  // first, sending CARD-GAME for card-game is accepted.
  if (input->code != game->code) {
    FieldErrors errors;
    errors.add({"code"}, "商品编码创建后不可修改");
    return std::unexpected(errors.to_error());
  }
  Transaction tx(ctx.db);
  // coalesce keeps the stored icon when the request names none, whereas intro is overwritten with
  // NULL when it is missing. version counts changes to the game's own row and is separate from
  // attribute_config_version, which guards the tree and is left alone here.
  auto update = ctx.db.prepare(
      "UPDATE games SET name = ?2, intro = ?3, icon_file_id = coalesce(?4, icon_file_id), "
      "featured = ?5, sort_order = ?6, version = version + 1, updated_at = ?7 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal(update.error()));
  update->bind(1, game->id).bind(2, input->name).bind(3, input->intro);
  update->bind(4, input->icon_file_id).bind(5, input->featured ? 1 : 0);
  update->bind(6, input->sort_order).bind(7, now_millis());
  if (auto r = update->run(); !r)
    return std::unexpected(internal(r.error()));
  auto after = reread(ctx.db, game->id);
  if (!after)
    return std::unexpected(after.error());
  auto json = game_json(ctx, files, *after);
  if (!json)
    return std::unexpected(json.error());
  AuditEntry entry = game_entry(*after, "CATALOG_GAME_UPDATE", "编辑游戏商品");
  // Taken from the row read before the update. Only the editable fields are recorded, under the
  // same names as in after, so the two can be compared key by key.
  entry.before = {
      {"name", game->name},
      {"intro", game->intro ? nlohmann::json(*game->intro) : nullptr},
      {"iconFileId", game->icon_file_id ? nlohmann::json(*game->icon_file_id) : nullptr},
      {"featured", game->featured},
      {"sortOrder", game->sort_order}};
  entry.after = {{"name", after->name},
                 {"intro", (*json)["intro"]},
                 {"iconFileId", (*json)["iconFileId"]},
                 {"featured", after->featured},
                 {"sortOrder", after->sort_order}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "updating a game"); !r)
    return std::unexpected(r.error());
  return reply_with(std::move(*json));
}

// A type bound directly to the game counts, and so does one bound to any node at any depth. Only
// the type's own status is looked at: an enabled type on a disabled node is enough.
ApiResult<bool> has_enabled_service_type(Database& db, int64_t game_id) {
  auto check = db.prepare(
      "SELECT EXISTS(SELECT 1 FROM game_service_types gs JOIN service_types s ON s.id = "
      "gs.service_type_id WHERE gs.game_id = ?1 AND s.status = 'ENABLED') OR EXISTS(SELECT 1 "
      "FROM node_service_types ns JOIN attribute_nodes n ON n.id = ns.node_id JOIN service_types "
      "s ON s.id = ns.service_type_id WHERE n.game_id = ?1 AND s.status = 'ENABLED')");
  if (!check)
    return std::unexpected(internal(check.error()));
  check->bind(1, game_id);
  // A SELECT of EXISTS always yields one row, holding 0 or 1, so a missing row can only mean that
  // the query failed.
  if (!check->step())
    return std::unexpected(internal(check->error()));
  return check->int_at(0) != 0;
}

ApiResult<ApiReply> change_game_status(RequestContext& ctx, const FileStore& files) {
  auto game = find_game(ctx.db, ctx.route.param("gameId"));
  if (!game)
    return std::unexpected(game.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto status = read_status(body);
  auto reason = body.text("reason", {.max_chars = 1000});
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Only enabling has a condition; a game can be disabled at any time. The check also runs when
  // the game is already enabled, so repeating the request fails if no enabled type is left by
  // then.
  if (*status == "ENABLED") {
    auto enableable = has_enabled_service_type(ctx.db, game->id);
    if (!enableable)
      return std::unexpected(enableable.error());
    if (!*enableable) {
      return std::unexpected(
          make_error(409, "CATALOG_GAME_NO_ENABLED_SERVICE_TYPE",
                     "启用失败：游戏本身或其任一属性需至少绑定一个已启用的服务类型"));
    }
  }
  Transaction tx(ctx.db);
  auto update = ctx.db.prepare(
      "UPDATE games SET status = ?2, version = version + 1, updated_at = ?3 WHERE id = ?1");
  if (!update)
    return std::unexpected(internal(update.error()));
  if (auto r = update->bind(1, game->id).bind(2, *status).bind(3, now_millis()).run(); !r)
    return std::unexpected(internal(r.error()));
  AuditEntry entry = game_entry(*game, "CATALOG_GAME_STATUS",
                                *status == "ENABLED" ? "启用游戏商品" : "停用游戏商品");
  entry.reason = *reason;
  entry.before = {{"status", game->status}};
  entry.after = {{"status", *status}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  auto after = reread(ctx.db, game->id);
  if (!after)
    return std::unexpected(after.error());
  // The reply is built before the commit. If reading it back fails, the status change is not
  // committed either, and the client is never told of a failure for a change that took effect.
  auto json = game_json(ctx, files, *after);
  if (!json)
    return std::unexpected(json.error());
  if (auto r = commit(tx, "changing a game's status"); !r)
    return std::unexpected(r.error());
  return reply_with(std::move(*json));
}

ApiResult<ApiReply> delete_game(RequestContext& ctx) {
  auto game = find_game(ctx.db, ctx.route.param("gameId"));
  if (!game)
    return std::unexpected(game.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason", 3000);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  Transaction tx(ctx.db);
  // Nodes, options, type attachments and the providers' game domains and attribute bindings
  // go with the game; packages stay, unbound.
  auto remove = ctx.db.prepare("DELETE FROM games WHERE id = ?1");
  if (!remove)
    return std::unexpected(internal(remove.error()));
  if (auto r = remove->bind(1, game->id).run(); !r)
    return std::unexpected(internal(r.error()));
  AuditEntry entry = game_entry(*game, "CATALOG_GAME_DELETE", "删除游戏商品");
  entry.reason = *reason;
  // Copied from the row found at the start, since nothing can be read back once it is deleted. The
  // same row supplies the target of the entry and the id in the reply.
  entry.before = {{"code", game->code}, {"name", game->name}, {"status", game->status}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "deleting a game"); !r)
    return std::unexpected(r.error());
  return reply_with({{"documentId", game->document_id}, {"deleted", true}});
}

// Files and service types named by the batch must exist; each refusal names its node.
ApiResult<std::map<std::string, int64_t>> check_references(Database& db, const TreeBatch& batch) {
  // Returns the service types as a map from document id to row id, which TreeWriter needs for its
  // inserts. Files need no such map, because nodes and options store the document ids themselves.
  ReferencedIds ids = referenced_ids(batch);
  FieldErrors errors;
  auto file = db.prepare("SELECT 1 FROM stored_files WHERE document_id = ?1");
  auto type = db.prepare("SELECT id FROM service_types WHERE document_id = ?1");
  if (!file || !type)
    return std::unexpected(internal(file ? type.error() : file.error()));
  // The views point into the strings held by ids, which must stay unchanged while this set is in
  // use.
  std::set<std::string_view> files;
  for (const auto& [path, id] : ids.files) {
    // Only ids that were found are remembered. A file used by ten nodes is looked up once, while a
    // missing one named by two nodes is looked up twice and gives two refusals, each with its own
    // path.
    if (files.contains(id))
      continue;
    file->bind(1, id);
    if (file->step())
      files.insert(id);
    else
      errors.add(path, "文件 " + id + " 不存在");
    // SQLite does not accept new bindings on a statement that is still standing on a row, so it is
    // reset before the next id is bound.
    file->reset();
  }
  std::map<std::string, int64_t> types;
  for (const auto& [path, id] : ids.service_types) {
    if (types.contains(id))
      continue;
    type->bind(1, id);
    if (type->step())
      types[id] = type->int_at(0);
    else
      errors.add(path, "服务类型 " + id + " 不存在");
    type->reset();
  }
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  return types;
}

// A node as stored, so that a save writes only what it changes: a workbench save edits one
// node and sends every other node back as it was.
struct StoredOptionRow {
  std::string document_id;
  std::string code;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> icon_file_id;
  // Held as a parsed list, so the spacing of the stored text does not matter in comparisons, but
  // the order does: the same ids in another order count as a change.
  std::vector<std::string> asset_file_ids;
  nlohmann::json metadata;
  std::string status;
  int64_t sort_order = 0;
};

// Kept under its document id in TreeWriter. The parent is a row id, since that is what the
// recursion in write() has at hand when it compares.
struct StoredNodeRow {
  int64_t id = 0;
  std::string code;
  std::optional<int64_t> parent;
  // Index among the siblings of the last save, starting at 0. It breaks ties between equal sort
  // orders, and moving a node within its siblings changes it.
  int64_t position = 0;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> icon_file_id;
  std::vector<std::string> asset_file_ids;
  std::string selection_mode;
  bool required_on_custom_order = false;
  std::string matching_behavior;
  std::optional<int64_t> min_selections;
  std::optional<int64_t> max_selections;
  nlohmann::json metadata;
  std::string status;
  int64_t sort_order = 0;
  // A set, so the order in which a client lists the types does not count as a change, and neither
  // does naming one twice.
  std::set<int64_t> service_types;
  std::vector<StoredOptionRow> options;  // in their positions
};

std::vector<std::string> text_ids(const std::string& json_text) {
  std::vector<std::string> out;
  for (const auto& id : ids_of(json_text)) {
    if (id.is_string())
      out.push_back(id.get<std::string>());
  }
  return out;
}

// A new option has no document id, and an empty optional never equals a string, so it always
// differs from a stored one. Position is not compared here because same_options already pairs the
// lists element by element.
bool same_option(const OptionInput& input, const StoredOptionRow& row) {
  return input.document_id == row.document_id && input.code == row.code && input.name == row.name &&
         input.description == row.description && input.icon_file_id == row.icon_file_id &&
         input.asset_file_ids == row.asset_file_ids && input.metadata == row.metadata &&
         input.status == row.status && input.sort_order == row.sort_order;
}

// Calls must come in the order load(), stored_tree(), write(), written(). Stored nodes that a
// batch leaves out are not deleted here: this class only inserts and updates nodes, and removing
// one goes through delete_attribute. Options are different, since a changed list drops the ones it
// no longer names.
class TreeWriter {
 public:
  TreeWriter(Database& db, int64_t game_id) : db_(db), game_id_(game_id) {}

  // Reads the game's nodes, their types and their options as they are now.
  ApiResult<void> load() {
    auto nodes = db_.prepare(
        "SELECT id, document_id, parent_id, position, name, description, icon_file_id, "
        "asset_file_ids, selection_mode, required_on_custom_order, matching_behavior, "
        "min_selections, max_selections, metadata, status, sort_order, code FROM attribute_nodes "
        "WHERE game_id = ?1");
    if (!nodes)
      return std::unexpected(internal(nodes.error()));
    nodes->bind(1, game_id_);
    // Types and options refer to nodes by row id, while stored_ is keyed by document id, so this
    // gives the second way in. Pointers are fine because elements of a std::map stay where they
    // are when others are inserted.
    std::map<int64_t, StoredNodeRow*> by_id;
    while (nodes->step()) {
      StoredNodeRow row;
      row.id = nodes->int_at(0);
      if (!nodes->is_null(2))
        row.parent = nodes->int_at(2);
      row.position = nodes->int_at(3);
      row.name = nodes->text_at(4);
      row.description = nodes->optional_text_at(5);
      row.icon_file_id = nodes->optional_text_at(6);
      row.asset_file_ids = text_ids(nodes->text_at(7));
      row.selection_mode = nodes->text_at(8);
      row.required_on_custom_order = nodes->int_at(9) != 0;
      row.matching_behavior = nodes->text_at(10);
      if (!nodes->is_null(11))
        row.min_selections = nodes->int_at(11);
      if (!nodes->is_null(12))
        row.max_selections = nodes->int_at(12);
      row.metadata = metadata_of(nodes->optional_text_at(13));
      row.status = nodes->text_at(14);
      row.sort_order = nodes->int_at(15);
      row.code = nodes->text_at(16);
      auto [it, _] = stored_.emplace(nodes->text_at(1), std::move(row));
      by_id[it->second.id] = &it->second;
    }
    if (!nodes->error().empty())
      return std::unexpected(internal(nodes->error()));
    auto types = db_.prepare(
        "SELECT ns.node_id, ns.service_type_id FROM node_service_types ns JOIN attribute_nodes n "
        "ON n.id = ns.node_id WHERE n.game_id = ?1");
    if (!types)
      return std::unexpected(internal(types.error()));
    types->bind(1, game_id_);
    while (types->step()) {
      if (auto it = by_id.find(types->int_at(0)); it != by_id.end())
        it->second->service_types.insert(types->int_at(1));
    }
    if (!types->error().empty())
      return std::unexpected(internal(types->error()));
    // Ordered by position alone, unlike the query for the reply, which puts sort_order first. The
    // list is compared with the batch index by index, and position is the index an option had when
    // it was last saved.
    auto options = db_.prepare(
        "SELECT o.node_id, o.document_id, o.code, o.name, o.description, o.icon_file_id, "
        "o.asset_file_ids, o.metadata, o.status, o.sort_order FROM attribute_options o "
        "JOIN attribute_nodes n ON n.id = o.node_id WHERE n.game_id = ?1 "
        "ORDER BY o.node_id, o.position");
    if (!options)
      return std::unexpected(internal(options.error()));
    options->bind(1, game_id_);
    while (options->step()) {
      auto it = by_id.find(options->int_at(0));
      if (it == by_id.end())
        continue;
      it->second->options.push_back({options->text_at(1), options->text_at(2), options->text_at(3),
                                     options->optional_text_at(4), options->optional_text_at(5),
                                     text_ids(options->text_at(6)),
                                     metadata_of(options->optional_text_at(7)), options->text_at(8),
                                     options->int_at(9)});
    }
    if (!options->error().empty())
      return std::unexpected(internal(options->error()));
    return {};
  }

  // What the batch reader checks a batch against: every stored node and its options.
  StoredTree stored_tree() const {
    StoredTree tree;
    for (const auto& [document_id, row] : stored_) {
      StoredNode& node = tree[document_id];
      node.code = row.code;
      node.min_selections = row.min_selections;
      node.max_selections = row.max_selections;
      node.metadata = row.metadata;
      for (const auto& option : row.options)
        node.option_ids.insert(option.document_id);
    }
    return tree;
  }

  // Writes the batch's roots (and, through them, every node) with the service types' row ids.
  ApiResult<void> write(const std::vector<NodeInput>& roots,
                        const std::map<std::string, int64_t>& types) {
    // Only the address is kept, so the map has to outlive this call. type_ids() and write_types()
    // read through it and must not run before it is set.
    types_ = &types;
    return write(roots, std::nullopt);
  }

  // How many nodes the save wrote (new or changed).
  size_t written() const { return written_; }

 private:
  ApiResult<void> write(const std::vector<NodeInput>& nodes, std::optional<int64_t> parent) {
    for (size_t i = 0; i < nodes.size(); ++i) {
      // A node is written before its children because they need its row id as their parent, and a
      // new node has none until the insert returns it. The index becomes the position, so the
      // third sibling gets 2.
      auto id = write_node(nodes[i], parent, static_cast<int64_t>(i));
      if (!id)
        return std::unexpected(id.error());
      if (auto r = write(nodes[i].children, *id); !r)
        return r;
    }
    return {};
  }

  // The counterpart of metadata_of: JSON null is stored as SQL NULL and not as the text null, and
  // reads back as JSON null.
  static std::optional<std::string> json_text_of(const nlohmann::json& value) {
    return value.is_null() ? std::nullopt : std::optional(value.dump());
  }

  // at() throws for an id that is not in the map, so the batch must have passed check_references
  // first. An id listed twice ends up once in the set.
  std::set<int64_t> type_ids(const NodeInput& node) const {
    std::set<int64_t> ids;
    for (const auto& id : node.service_type_ids)
      ids.insert(types_->at(id));
    return ids;
  }

  // The code is left out on purpose of comparison as well as of the UPDATE below: it is written
  // once, on insert. Types and options are compared separately, since they live in other tables
  // and can change while the row stays the same.
  static bool same_row(const NodeInput& node, std::optional<int64_t> parent, int64_t position,
                       const StoredNodeRow& row) {
    return row.parent == parent && row.position == position && row.name == node.name &&
           row.description == node.description && row.icon_file_id == node.icon_file_id &&
           row.asset_file_ids == node.asset_file_ids && row.selection_mode == node.selection_mode &&
           row.required_on_custom_order == node.required_on_custom_order &&
           row.matching_behavior == node.matching_behavior &&
           row.min_selections == node.min_selections && row.max_selections == node.max_selections &&
           row.metadata == node.metadata && row.status == node.status &&
           row.sort_order == node.sort_order;
  }

  static bool same_options(const std::vector<OptionInput>& options, const StoredNodeRow& row) {
    // Lists of different length are unequal, and so are the same options in another order, because
    // their stored positions would have to change.
    return std::ranges::equal(options, row.options, same_option);
  }

  ApiResult<int64_t> write_node(const NodeInput& node, std::optional<int64_t> parent,
                                int64_t position) {
    const bool existing = node.document_id.has_value();
    // Stays null for a new node, and also for a document id that this game does not have. The
    // second case is caught further down, when the UPDATE finds no row.
    const StoredNodeRow* row = nullptr;
    if (existing) {
      auto found = stored_.find(*node.document_id);
      if (found != stored_.end())
        row = &found->second;
    }
    // The usual case in a save that edits one node: the row is left untouched and only its types
    // or options are rewritten where they differ. The row id is still returned, because the
    // children need it.
    if (row && same_row(node, parent, position, *row)) {
      bool types_changed = type_ids(node) != row->service_types;
      bool options_changed = !same_options(node.options, *row);
      // Counts the node once even if both its types and its options changed, so changedNodes in
      // the audit entry is a number of nodes and not of writes.
      if (types_changed || options_changed)
        ++written_;
      if (types_changed) {
        if (auto r = write_types(row->id, node.service_type_ids); !r)
          return std::unexpected(r.error());
      }
      if (options_changed) {
        if (auto r = write_options(row->id, node.options); !r)
          return std::unexpected(r.error());
      }
      return row->id;
    }
    ++written_;
    // Both statements number their shared values alike from ?1 to ?16, so one set of bindings
    // serves either. Only the INSERT has a ?17, the code. A new column has to be added to both
    // without breaking this match.
    auto stmt = db_.prepare(
        existing ? "UPDATE attribute_nodes SET parent_id = ?2, position = ?3, name = ?4, "
                   "description = ?5, icon_file_id = ?6, asset_file_ids = ?7, selection_mode = ?8, "
                   "required_on_custom_order = ?9, matching_behavior = ?10, min_selections = ?11, "
                   "max_selections = ?12, metadata = ?13, status = ?14, sort_order = ?15 "
                   "WHERE document_id = ?1 AND game_id = ?16 RETURNING id"
                 : "INSERT INTO attribute_nodes(document_id, parent_id, position, name, "
                   "description, icon_file_id, asset_file_ids, selection_mode, "
                   "required_on_custom_order, matching_behavior, min_selections, max_selections, "
                   "metadata, status, sort_order, game_id, code) VALUES(?1, ?2, ?3, ?4, ?5, ?6, "
                   "?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17) RETURNING id");
    if (!stmt)
      return std::unexpected(internal(stmt.error()));
    stmt->bind(1, existing ? *node.document_id : crypto::uuid_v4());
    if (parent)
      stmt->bind(2, *parent);
    else
      stmt->bind(2, nullptr);
    stmt->bind(3, position).bind(4, node.name).bind(5, node.description);
    stmt->bind(6, node.icon_file_id).bind(7, nlohmann::json(node.asset_file_ids).dump());
    stmt->bind(8, node.selection_mode).bind(9, node.required_on_custom_order ? 1 : 0);
    stmt->bind(10, node.matching_behavior);
    auto bind_int = [&](int index, const std::optional<int64_t>& value) {
      if (value)
        stmt->bind(index, *value);
      else
        stmt->bind(index, nullptr);
    };
    bind_int(11, node.min_selections);
    bind_int(12, node.max_selections);
    stmt->bind(13, json_text_of(node.metadata)).bind(14, node.status).bind(15, node.sort_order);
    stmt->bind(16, game_id_);
    // The UPDATE has no parameter 17, and binding one that does not exist is an error in SQLite.
    if (!existing)
      stmt->bind(17, node.code);
    // RETURNING makes a successful write yield one row with the id. An UPDATE for a document id of
    // another game matches nothing, because of the game_id condition, and therefore lands here as
    // a failure instead of changing a foreign node.
    if (!stmt->step())
      return std::unexpected(internal("writing node " + node.code + ": " + stmt->error()));
    int64_t id = stmt->int_at(0);
    // Ends the statement, so it is not still active while the types, the options and the subtree
    // are written.
    stmt->reset();
    // For a new node there is nothing to compare with, so its types and options are always
    // written. A node that merely moved or was renamed keeps them untouched.
    if (!row || type_ids(node) != row->service_types) {
      if (auto r = write_types(id, node.service_type_ids); !r)
        return std::unexpected(r.error());
    }
    if (!row || !same_options(node.options, *row)) {
      if (auto r = write_options(id, node.options); !r)
        return std::unexpected(r.error());
    }
    return id;
  }

  // Prepares, binds and runs a statement that returns no rows. The statement is new on each call,
  // so nothing bound earlier can carry over.
  ApiResult<void> run(std::string_view sql, const std::function<void(Statement&)>& bind) {
    auto stmt = db_.prepare(sql);
    if (!stmt)
      return std::unexpected(internal(stmt.error()));
    bind(*stmt);
    if (auto r = stmt->run(); !r)
      return std::unexpected(internal(r.error()));
    return {};
  }

  // Replaces the whole set instead of working out the difference; callers come here only when it
  // changed. OR IGNORE lets a type that is listed twice end up as one row.
  ApiResult<void> write_types(int64_t node_id, const std::vector<std::string>& ids) {
    if (auto r = run("DELETE FROM node_service_types WHERE node_id = ?1",
                     [&](Statement& s) { s.bind(1, node_id); });
        !r)
      return r;
    for (const auto& id : ids) {
      if (auto r = run("INSERT OR IGNORE INTO node_service_types(node_id, service_type_id) "
                       "VALUES(?1, ?2)",
                       [&](Statement& s) { s.bind(1, node_id).bind(2, types_->at(id)); });
          !r)
        return r;
    }
    return {};
  }

  ApiResult<void> write_options(int64_t node_id, const std::vector<OptionInput>& options) {
    // An empty list is stored as [], and NOT IN an empty set is true for each row, so the delete
    // below then removes all options of the node. New options have no id yet and are left out.
    nlohmann::json kept = nlohmann::json::array();
    for (const auto& option : options) {
      if (option.document_id)
        kept.push_back(*option.document_id);
    }
    // Dropped options go; kept ones first take a code no option can have, so two options
    // may trade codes within one save.
    if (auto r = run("DELETE FROM attribute_options WHERE node_id = ?1 AND document_id NOT IN "
                     "(SELECT value FROM json_each(?2))",
                     [&](Statement& s) { s.bind(1, node_id).bind(2, kept.dump()); });
        !r)
      return r;
    // If options 7 and 9 hold red and blue and are to swap, they first become #7 and #9 and then
    // take blue and red. Without this step the first update would write blue while option 9 still
    // had it. As dropped options are gone by now, a new one may also reuse their code.
    if (auto r = run("UPDATE attribute_options SET code = '#' || id WHERE node_id = ?1",
                     [&](Statement& s) { s.bind(1, node_id); });
        !r)
      return r;
    for (size_t i = 0; i < options.size(); ++i) {
      const OptionInput& option = options[i];
      // As in write_node, both statements use the same numbers for the same values, here ?1 to
      // ?11, so a single binding function fits both.
      auto sql = option.document_id
                     ? "UPDATE attribute_options SET position = ?3, code = ?4, name = ?5, "
                       "description = ?6, icon_file_id = ?7, asset_file_ids = ?8, metadata = ?9, "
                       "status = ?10, sort_order = ?11 WHERE document_id = ?1 AND node_id = ?2"
                     : "INSERT INTO attribute_options(document_id, node_id, position, code, name, "
                       "description, icon_file_id, asset_file_ids, metadata, status, sort_order) "
                       "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";
      if (auto r = run(sql,
                       [&](Statement& s) {
                         s.bind(1, option.document_id.value_or(crypto::uuid_v4()));
                         s.bind(2, node_id).bind(3, static_cast<int64_t>(i)).bind(4, option.code);
                         s.bind(5, option.name).bind(6, option.description);
                         s.bind(7, option.icon_file_id);
                         s.bind(8, nlohmann::json(option.asset_file_ids).dump());
                         s.bind(9, json_text_of(option.metadata)).bind(10, option.status);
                         s.bind(11, option.sort_order);
                       });
          !r)
        return r;
    }
    return {};
  }

  Database& db_;
  int64_t game_id_;
  const std::map<std::string, int64_t>* types_ = nullptr;
  // Keyed by document id and filled by load() only. write() does not update it, so it shows the
  // tree as it was before the save from beginning to end.
  std::map<std::string, StoredNodeRow, std::less<>> stored_;
  size_t written_ = 0;
};

// Raises the tree's version while it is still `expected`; nothing changes otherwise.
ApiResult<void> bump_tree_version(Database& db, const GameRow& game, int64_t expected) {
  auto bump = db.prepare(
      "UPDATE games SET attribute_config_version = attribute_config_version + 1, updated_at = ?3 "
      "WHERE id = ?1 AND attribute_config_version = ?2");
  if (!bump)
    return std::unexpected(internal(bump.error()));
  if (auto r = bump->bind(1, game.id).bind(2, expected).bind(3, now_millis()).run(); !r)
    return std::unexpected(internal(r.error()));
  // Must be read directly after the update, before another statement changes the count. Suppose
  // two saves both expect version 7: the first raises it to 8, the second then matches no row,
  // sees 0 changes and is refused before it has written a node.
  if (db.changes() == 0) {
    return std::unexpected(make_error(409, "CATALOG_ATTRIBUTE_TREE_VERSION_CONFLICT",
                                      std::string(kTreeConflict),
                                      {{"currentVersion", game.tree_version}}));
  }
  return {};
}

ApiResult<ApiReply> get_tree(RequestContext& ctx) {
  auto game = find_game(ctx.db, ctx.route.param("gameId"));
  if (!game)
    return std::unexpected(game.error());
  auto tree = tree_json(ctx.db, *game);
  if (!tree)
    return std::unexpected(tree.error());
  return tree_reply(std::move(*tree));
}

ApiResult<ApiReply> save_tree(RequestContext& ctx) {
  auto game = find_game(ctx.db, ctx.route.param("gameId"));
  if (!game)
    return std::unexpected(game.error());
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto expected = body.version("expectedVersion");
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // A stale tree is refused before its nodes are judged: they were read from the old tree.
  if (*expected != game->tree_version) {
    return std::unexpected(make_error(409, "CATALOG_ATTRIBUTE_TREE_VERSION_CONFLICT",
                                      std::string(kTreeConflict),
                                      {{"currentVersion", game->tree_version}}));
  }
  // Reads the tree before the transaction starts. That is enough because bump_tree_version checks
  // the version again inside it: if another save gets in between, the version no longer matches
  // and nothing decided on the old nodes is written.
  TreeWriter writer(ctx.db, game->id);
  if (auto r = writer.load(); !r)
    return std::unexpected(r.error());
  const StoredTree stored = writer.stored_tree();
  auto batch = read_tree_batch(ctx.json, stored);
  if (!batch)
    return std::unexpected(batch.error());
  auto types = check_references(ctx.db, *batch);
  if (!types)
    return std::unexpected(types.error());
  // Raising the version is the first write, so a conflict ends the save before any node is
  // touched. All later steps up to commit() share its fate.
  Transaction tx(ctx.db);
  if (auto r = bump_tree_version(ctx.db, *game, *expected); !r)
    return std::unexpected(r.error());
  if (auto r = writer.write(batch->roots, *types); !r)
    return std::unexpected(r.error());
  // The links are replaced as a whole with each save, even if no node changed. They have to be
  // stored before the game is read again, as the reply takes them from that row.
  auto links = ctx.db.prepare("UPDATE games SET option_links = ?2 WHERE id = ?1");
  if (!links)
    return std::unexpected(internal(links.error()));
  if (auto r = links->bind(1, game->id).bind(2, batch->option_links.dump()).run(); !r)
    return std::unexpected(internal(r.error()));
  auto after = reread(ctx.db, game->id);
  if (!after)
    return std::unexpected(after.error());
  // Built from the written rows and not from the batch, so it has the document ids given to new
  // nodes and options. Since this comes before the commit, a tree that cannot be read back is not
  // saved.
  auto tree = tree_json(ctx.db, *after);
  if (!tree)
    return std::unexpected(tree.error());
  AuditEntry entry = game_entry(*game, "CATALOG_ATTRIBUTE_TREE_SAVE", "保存属性树");
  // The node counts are totals of the tree before and in the batch, while changedNodes tells how
  // many were really written: editing one node out of 200 gives 200, 200 and 1.
  entry.before = {{"configVersion", game->tree_version}, {"nodeCount", stored.size()}};
  entry.after = {{"configVersion", after->tree_version},
                 {"nodeCount", batch->node_count},
                 {"changedNodes", writer.written()}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "saving an attribute tree"); !r)
    return std::unexpected(r.error());
  return tree_reply(std::move(*tree));
}

ApiResult<ApiReply> delete_attribute(RequestContext& ctx) {
  auto game = find_game(ctx.db, ctx.route.param("gameId"));
  if (!game)
    return std::unexpected(game.error());
  auto node = ctx.db.prepare(
      "SELECT id, code, name FROM attribute_nodes WHERE game_id = ?1 AND document_id = ?2");
  if (!node)
    return std::unexpected(internal(node.error()));
  // Both conditions are needed: an attribute of another game is answered as not found, even though
  // its id exists.
  node->bind(1, game->id).bind(2, ctx.route.param("attributeId"));
  if (!node->step()) {
    if (!node->error().empty())
      return std::unexpected(internal(node->error()));
    return std::unexpected(make_error(404, "CATALOG_ATTRIBUTE_NOT_FOUND", "属性不存在或已被删除"));
  }
  int64_t node_id = node->int_at(0);
  std::string code = node->text_at(1);
  std::string name = node->text_at(2);
  // The values were copied out above because the row cannot be read after the reset.
  node->reset();
  FieldErrors errors;
  Reader body = Reader::body(ctx.json, errors);
  auto reason = body.reason("reason", 1000);
  if (auto r = errors.result(); !r)
    return std::unexpected(r.error());
  // Service types bound anywhere in the subtree depend on it.
  auto users = ctx.db.prepare(
      "WITH RECURSIVE subtree(id) AS (SELECT ?1 UNION ALL SELECT n.id FROM attribute_nodes n "
      "JOIN subtree s ON n.parent_id = s.id) SELECT (SELECT COUNT(DISTINCT service_type_id) FROM "
      "node_service_types WHERE node_id IN subtree), (SELECT COUNT(*) FROM subtree), "
      "(SELECT COUNT(DISTINCT package_id) FROM package_attributes WHERE node_id IN subtree)");
  if (!users)
    return std::unexpected(internal(users.error()));
  // The recursion starts with the node itself and adds its children level by level, so a node with
  // two children that have one child each counts 5, and a leaf counts 1. Service types and
  // packages are counted once each, however many nodes of the subtree use them.
  users->bind(1, node_id);
  if (!users->step())
    return std::unexpected(internal(users->error()));
  int64_t service_types = users->int_at(0);
  int64_t subtree_size = users->int_at(1);
  int64_t packages = users->int_at(2);
  users->reset();
  // One binding of either kind is enough to refuse, and both numbers go into the reply so the
  // administrator knows what to unbind. Options do not stand in the way.
  if (service_types + packages > 0) {
    return std::unexpected(
        make_error(409, "CATALOG_ATTRIBUTE_IN_USE",
                   "属性「" + name + "」及其子属性仍绑定 " + std::to_string(service_types) +
                       " 个服务类型、" + std::to_string(packages) + " 个套餐，请先解除绑定后再删除",
                   {{"serviceTypes", service_types}, {"packages", packages}}));
  }
  Transaction tx(ctx.db);
  // The tree changed: a save decided on the old one must be refused.
  if (auto r = bump_tree_version(ctx.db, *game, game->tree_version); !r)
    return std::unexpected(r.error());
  auto remove = ctx.db.prepare("DELETE FROM attribute_nodes WHERE id = ?1");
  if (!remove)
    return std::unexpected(internal(remove.error()));
  if (auto r = remove->bind(1, node_id).run(); !r)
    return std::unexpected(internal(r.error()));
  AuditEntry entry = game_entry(*game, "CATALOG_ATTRIBUTE_DELETE", "删除属性及其子树");
  // Replaces the target that game_entry filled in, because the record is about the attribute. The
  // game is still named through gameCode in before.
  entry.target = {"CATALOG_ATTRIBUTE", name, code, std::string(ctx.route.param("attributeId"))};
  entry.reason = *reason;
  entry.before = {{"gameCode", game->code}, {"code", code}, {"subtreeSize", subtree_size}};
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "deleting an attribute"); !r)
    return std::unexpected(r.error());
  // The new version can be computed instead of read: the bump succeeds only while the stored
  // version equals the one in game, so it is exactly one higher. deletedCount is the size counted
  // before the delete and includes the node itself.
  return reply_with({{"documentId", std::string(ctx.route.param("attributeId"))},
                     {"deletedCount", subtree_size},
                     {"configVersion", game->tree_version + 1}});
}

// Stores the image on its own, without tying it to a game or node. The client gets its document id
// and names it later in a tree save, where check_references looks it up.
ApiResult<ApiReply> upload_image(RequestContext& ctx, const FileStore& files) {
  auto parts = parse_multipart(ctx.http.header("content-type").value_or(""), ctx.body);
  if (!parts)
    return std::unexpected(parts.error());
  auto part = upload_file_part(*parts, "GAME_ATTRIBUTE_ASSET");
  if (!part)
    return std::unexpected(part.error());
  const FormPart* file = *part;
  // The bytes decide the type; a declared image/png that is not one is refused.
  auto type = sniff_image_type(file->data);
  if (!type) {
    return std::unexpected(make_error(415, "FILE_TYPE_NOT_ALLOWED",
                                      "仅支持 JPEG、PNG 或 WebP 格式的图片",
                                      {{"mimeType", file->content_type}}));
  }
  Transaction tx(ctx.db);
  // The sniffed type is passed on and not the declared one, so the size limit is chosen by what
  // the bytes are. Storing takes part in the transaction, so the file's record and its audit entry
  // are committed together.
  auto stored = files.put(ctx.db, file->data, *file->file_name, *type, "GAME_ATTRIBUTE_ASSET",
                          ctx.actor->user_id, kAttributeImages);
  if (!stored)
    return std::unexpected(stored.error());
  AuditEntry entry;
  entry.module = kAuditModule;
  entry.action = "CATALOG_ATTRIBUTE_IMAGE_UPLOAD";
  entry.action_label = "上传属性图片";
  entry.target = {"BUSINESS_FILE", stored->file_name, "", stored->document_id};
  entry.after = file_json(*stored);
  if (auto r = audit(ctx, tx, std::move(entry)); !r)
    return std::unexpected(r.error());
  if (auto r = commit(tx, "storing an attribute image"); !r)
    return std::unexpected(r.error());
  nlohmann::json data = file_json(*stored);
  // The link is added only after the audit entry took its own copy of the file's data, so it shows
  // up in the reply and not in the record. Without an origin the url key is missing altogether.
  if (auto origin = link_origin(ctx.http)) {
    data["url"] =
        files.access_url(*origin, stored->document_id, now_millis() / 1000 + kIconLinkSeconds);
  }
  return reply_with(std::move(data), 201);
}

}  // namespace

// False covers two cases, no such file and a file that is not an image, and read_game_input
// answers both with one message. A failed query is an error and not false, so a database problem
// is not blamed on the client's input.
ApiResult<bool> image_file_exists(Database& db, std::string_view id) {
  auto file = db.prepare("SELECT mime_type FROM stored_files WHERE document_id = ?1");
  if (!file)
    return std::unexpected(internal(file.error()));
  file->bind(1, id);
  if (!file->step())
    return file->error().empty() ? ApiResult<bool>(false)
                                 : std::unexpected(internal(file->error()));
  return file->text_at(0).starts_with("image/");
}

// The first step of each route with a gameId, so an unknown game is reported before the body is
// judged. The row it returns is a snapshot: the handlers use it for the before part of the audit,
// and the tree routes for the expected version.
ApiResult<GameRow> find_game(Database& db, std::string_view document_id) {
  auto row =
      db.prepare(std::string("SELECT ") + kGameColumns + " FROM games g WHERE g.document_id = ?1");
  if (!row)
    return std::unexpected(internal(row.error()));
  row->bind(1, document_id);
  if (!row->step()) {
    if (!row->error().empty())
      return std::unexpected(internal(row->error()));
    return std::unexpected(make_error(404, "CATALOG_GAME_NOT_FOUND", "游戏商品不存在或已不可访问"));
  }
  return game_from(*row);
}

// Takes the open transaction so the record is written with the change it describes; call it before
// commit(). It reads ctx.actor without a check, so the route must have a signed-in user.
ApiResult<void> audit(RequestContext& ctx, Transaction& tx, AuditEntry entry) {
  return record_audit(audit_context_for(ctx.db, ctx.actor->user_id, ctx.request_id), tx, entry);
}

// The description ends up in the error text, for example as catalogue: creating a game: followed
// by the database's message, which tells the failed commits apart in a log.
ApiResult<void> commit(Transaction& tx, std::string_view what) {
  if (auto r = tx.commit(); !r)
    return std::unexpected(internal(std::string(what) + ": " + r.error()));
  return {};
}

std::optional<std::string> read_status(Reader& body) {
  static const std::array<std::string, 2> kStatuses = {"ENABLED", "DISABLED"};
  return body.enumeration("status", kStatuses);
}

// For replies built as JSON values. The attribute tree goes through tree_reply instead, which
// fills raw_data with finished text.
ApiReply reply_with(nlohmann::json data, int status) {
  ApiReply reply;
  reply.status = status;
  reply.data = std::move(data);
  return reply;
}

void register_game_routes(RouteRegistry& routes, ModuleServices& services) {
  // The handlers below capture this reference, not a copy, so the file store must live as long as
  // the registered routes.
  const FileStore& files = services.files;
  // Only handlers that build links or store files need a lambda to pass the file store along; the
  // others already have the expected signature and are registered directly.
  routes.add("admin_get_admin_esports_v1_games",
             {[&files](RequestContext& ctx) { return list_games(ctx, files); }});
  routes.add("admin_post_admin_esports_v1_games",
             {[&files](RequestContext& ctx) { return create_game(ctx, files); }});
  routes.add("admin_patch_admin_esports_v1_games_gameId",
             {[&files](RequestContext& ctx) { return update_game(ctx, files); }});
  routes.add("admin_post_admin_esports_v1_games_gameId_status",
             {[&files](RequestContext& ctx) { return change_game_status(ctx, files); }});
  routes.add("admin_delete_admin_esports_v1_games_gameId", {delete_game});
  routes.add("admin_get_admin_esports_v1_games_gameId_attribute_tree", {get_tree});
  routes.add("admin_post_admin_esports_v1_games_gameId_attribute_tree_batch", {save_tree});
  routes.add("admin_delete_admin_esports_v1_games_gameId_attributes_attributeId",
             {delete_attribute});
  routes.add("admin_post_admin_esports_v1_games_attribute_assets_images",
             {[&files](RequestContext& ctx) { return upload_image(ctx, files); }});
}

}  // namespace quvo::server::catalogue
