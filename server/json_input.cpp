/*
 * Parses JSON text into a DOM value while counting open containers, and reports failure as a value
 * instead of an exception. The library's SAX parser calls DepthLimitedReader for each token, which
 * passes it on to the library's DOM builder that fills the root. A callback that returns false
 * stops the parse at once.
 */
#include "json_input.h"

namespace quvo::server {
namespace {

// Builds the value as the library's own DOM reader does, and stops at the first container
// deeper than the limit.
template <typename Json>
class DepthLimitedReader {
 public:
  // The false turns exceptions off in the DOM builder, which keeps errors as return values.
  DepthLimitedReader(Json& root, int max_depth) : dom_(root, false), max_depth_(max_depth) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(typename Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(typename Json::number_unsigned_t value) {
    return dom_.number_unsigned(value);
  }
  bool number_float(typename Json::number_float_t value, const typename Json::string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(typename Json::string_t& value) { return dom_.string(value); }
  bool binary(typename Json::binary_t& value) { return dom_.binary(value); }
  // enter runs first, so a container over the limit is refused before the DOM builder creates it.
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool key(typename Json::string_t& value) { return dom_.key(value); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Nothing is thrown or kept here: false makes sax_parse fail, and the caller sees kInvalid.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool too_deep() const { return too_deep_; }

 private:
  bool enter() {
    // With a limit of 2, "[[1]]" reaches depth 2 and passes, while "[[[1]]]" stops at its third
    // bracket.
    if (++depth_ > max_depth_) {
      too_deep_ = true;
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int max_depth_;
  int depth_ = 0;
  bool too_deep_ = false;
};

template <typename Json>
std::expected<Json, JsonInputError> parse(std::string_view text, int max_depth) {
  Json root;
  DepthLimitedReader<Json> reader(root, max_depth);
  bool ok = Json::sax_parse(text, &reader);
  // Asked before ok, because a depth refusal also makes sax_parse return false and would otherwise
  // be reported as kInvalid.
  if (reader.too_deep())
    return std::unexpected(JsonInputError::kTooDeep);
  if (!ok)
    return std::unexpected(JsonInputError::kInvalid);
  return root;
}

}  // namespace

std::expected<nlohmann::json, JsonInputError> parse_json_input(std::string_view text,
                                                               int max_depth) {
  return parse<nlohmann::json>(text, max_depth);
}

std::expected<nlohmann::ordered_json, JsonInputError> parse_ordered_json_input(
    std::string_view text, int max_depth) {
  return parse<nlohmann::ordered_json>(text, max_depth);
}

}  // namespace quvo::server
