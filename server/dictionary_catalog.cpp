/*
 * Turns the JSON text in kDictionaryCatalogJson into a list of dictionary seeds, parsed on the
 * first call and shared by reference with later callers.
 */
#include "dictionary_catalog.h"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

extern const char kDictionaryCatalogJson[];

namespace quvo::server {

const std::vector<DictionarySeed>& dictionary_catalog() {
  static const std::vector<DictionarySeed> catalog = [] {
    // With exceptions off, a syntax error yields a discarded value, which the check below turns
    // into a message and an abort.
    auto doc = nlohmann::json::parse(kDictionaryCatalogJson, nullptr, false);
    if (doc.is_discarded()) {
      std::fprintf(stderr, "quvo-admin-server: the dictionary catalogue is not valid JSON\n");
      std::abort();
    }
    std::vector<DictionarySeed> out;
    for (const auto& d : doc["dictionaries"]) {
      // A missing key takes the default given here.
      DictionarySeed seed{d.value("code", ""), d.value("name", ""), {}, d.value("open", false)};
      for (const auto& item : d["items"]) {
        seed.items.push_back({item.value("value", ""), item.value("label", ""),
                              item.value("description", ""), item.value("color", ""),
                              item.value("selectable", true)});
      }
      out.push_back(std::move(seed));
    }
    return out;
  }();
  return catalog;
}

}  // namespace quvo::server
