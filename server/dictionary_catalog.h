// The business-semantics dictionaries seeded into a new database.
#pragma once

#include <string>
#include <vector>

namespace quvo::server {

struct DictionaryItemSeed {
  std::string value;
  std::string label;
  std::string description;
  std::string color;
  bool selectable = true;
};

struct DictionarySeed {
  std::string code;
  std::string name;
  std::vector<DictionaryItemSeed> items;
  bool open = false;  // operators may edit it; otherwise its values are tested by server rules
};

const std::vector<DictionarySeed>& dictionary_catalog();

}  // namespace quvo::server
