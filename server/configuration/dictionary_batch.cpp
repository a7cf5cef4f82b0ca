/*
 * Answers one read route with many dictionaries in a single JSON reply and keeps the serialised
 * text for the next identical request. Both lambdas share one cache through a captured shared_ptr,
 * so it lives as long as either of them. The quick one reads the version and looks the reply up,
 * giving nothing on a miss. The full one also builds: it parses and checks the codes, reads heads
 * and then items, and assembles them in the order asked.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "configuration/configuration.h"
#include "configuration/dictionary_cache.h"

namespace quvo::server::configuration {
void add_dictionary_batch_route(RouteRegistry& routes) {
  auto cache = std::make_shared<DictionaryReplyCache>();
  routes.add(
      "admin_get_admin_business_semantics_v1_dictionaries",
      {.handler = [cache](RequestContext& ctx) -> ApiResult<ApiReply> {
         // Read before the build's own queries: if a dictionary changes in between, the reply is
         // filed under the older number and dropped once a newer version is stored. Read
         // afterwards, old data could be filed as current.
         auto version = dictionary_version(ctx.db);
         if (!version)
           return std::unexpected(version.error());
         // The query text names the codes and their order, so it is the key: a batch asked
         // again is answered before its codes are even read.
         std::string key(ctx.http.query());
         auto cached = cache->get(key, *version, [&]() -> ApiResult<std::string> {
           std::string raw = query_parameter(ctx.http.query(), "codes").value_or("");
           std::vector<std::string> codes;
           std::set<std::string> unique;
           size_t pos = 0;
           // The bound is inclusive so that an empty string and the piece after a trailing comma
           // still pass through once; both give an empty code, skipped below. " a,B,,A" ends as A,
           // B.
           while (pos <= raw.size()) {
             size_t comma = raw.find(',', pos);
             std::string code = trim(
                 raw.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
             for (auto& c : code)
               c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             // The set spots repeats while the vector keeps first-seen order, which is the order
             // of the reply.
             if (!code.empty() && unique.insert(code).second)
               codes.push_back(code);
             if (comma == std::string::npos)
               break;
             pos = comma + 1;
           }
           if (codes.empty()) {
             return std::unexpected(validation_error("请指定要读取的字典编码", {"codes"}));
           }
           // Codes are echoed in DICTIONARY_NOT_FOUND, so only their own alphabet gets that far.
           for (const auto& code : codes) {
             bool plain = code.size() <= 64 && std::all_of(code.begin(), code.end(), [](char c) {
                            return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
                          });
             if (!plain) {
               return std::unexpected(validation_error(
                   "字典编码只能包含大写字母、数字和下划线，且不超过 64 个字符", {"codes"}));
             }
           }
           // Counted after repeats are gone, so 201 copies of one code count as one.
           if (codes.size() > 200) {
             return std::unexpected(validation_error("一次最多读取 200 个字典", {"codes"}));
           }
           // Two queries for the whole batch, whatever its size.
           const std::string wanted = json_text(nlohmann::json(codes));
           // Keyed by code, so item rows can find their dictionary and the reply need not follow
           // the order of the SQL rows.
           std::map<std::string, nlohmann::json> found;
           // A dictionary not meant for this console is missing here, a disabled one offers
           // nothing new, and draft items are not published yet.
           auto heads = ctx.db.prepare(
               "SELECT code, name FROM dictionaries WHERE code IN (SELECT value FROM "
               "json_each(?1)) AND EXISTS (SELECT 1 FROM json_each(dictionaries.audiences) "
               "WHERE value = 'ADMIN')");
           if (!heads)
             return std::unexpected(internal_failure(heads.error()));
           heads->bind(1, wanted);
           while (heads->step()) {
             // The items array is made here so that a dictionary without items shows an empty list
             // rather than lacking the field.
             found[heads->text_at(0)] = {{"code", heads->text_at(0)},
                                         {"name", heads->text_at(1)},
                                         {"items", nlohmann::json::array()}};
           }
           // The sixth column is 1 only when item and dictionary are both enabled. Disabled items
           // are still returned, marked as not selectable, so stored values keep their labels.
           auto items = ctx.db.prepare(
               "SELECT i.code, i.value, i.label, i.description, i.color, "
               "i.status = 'ENABLED' AND d.status = 'ENABLED' FROM dictionary_items i "
               "JOIN dictionaries d ON d.code = i.code WHERE i.code IN (SELECT value FROM "
               "json_each(?1)) AND i.status != 'DRAFT' ORDER BY i.code, i.sort_order, i.value");
           if (!items)
             return std::unexpected(internal_failure(items.error()));
           items->bind(1, wanted);
           while (items->step()) {
             nlohmann::json item = {{"value", items->text_at(1)},
                                    {"label", items->text_at(2)},
                                    {"selectable", items->int_at(5) == 1}};
             // A NULL description or colour leaves its field out instead of sending null.
             if (!items->is_null(3))
               item["description"] = items->text_at(3);
             if (!items->is_null(4))
               item["color"] = items->text_at(4);
             // This query does not look at audiences, so items of a dictionary left out of the
             // first query arrive here and are dropped.
             if (auto head = found.find(items->text_at(0)); head != found.end())
               head->second["items"].push_back(std::move(item));
           }
           // The loops end on a failed step as well as on the last row. Checking before the
           // look-up below keeps a broken read from being cached as a short list or reported as a
           // missing dictionary.
           if (!heads->error().empty() || !items->error().empty())
             return std::unexpected(internal_failure(heads->error() + items->error()));
           nlohmann::json dictionaries = nlohmann::json::array();
           std::vector<std::string> missing;
           for (const auto& code : codes) {
             auto it = found.find(code);
             if (it == found.end()) {
               missing.push_back(code);
             } else {
               // Moving out of the map is fine because each code occurs once in the list; a repeat
               // would find an emptied value.
               dictionaries.push_back(std::move(it->second));
             }
           }
           if (!missing.empty()) {
             // One unknown code fails the whole batch, with every missing code listed. Errors are
             // not cached, so a dictionary created later is found at once.
             return std::unexpected(make_error(404, "DICTIONARY_NOT_FOUND", "部分业务字典不存在",
                                               {{"codes", missing}}));
           }
           nlohmann::json data = nlohmann::json::object();
           data["dictionaries"] = std::move(dictionaries);
           return json_text(data);
         });
         if (!cached)
           return std::unexpected(cached.error());
         ApiReply reply;
         // Moves the shared pointer, not the text, so the cache's own entry stays intact.
         reply.raw_data = std::move(*cached);
         return reply;
       },
       .at_once = [cache](RequestContext& ctx) -> std::optional<ApiReply> {
         // A kept reply is a version read and a look-up; building one is the worker's.
         auto version = dictionary_version(ctx.db);
         if (!version)
           return std::nullopt;
         // The key has to be formed exactly as in the handler above, from the raw query, or kept
         // replies would not be found.
         auto kept = cache->find(std::string(ctx.http.query()), *version);
         if (!kept)
           return std::nullopt;
         ApiReply reply;
         reply.raw_data = std::move(kept);
         return reply;
       }});
}

}  // namespace quvo::server::configuration
