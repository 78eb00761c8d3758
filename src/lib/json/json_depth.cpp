/*
 * Limits how deeply JSON containers may nest, both while text is parsed and in a value already
 * built. Both checks count alike: a plain value has depth 0, an outermost array or object depth 1,
 * and an empty container counts too. The parse refuses a container before building it, while the
 * check of a built value walks it without recursion.
 */
#include "lib/json/json_depth.h"

#include <utility>
#include <vector>

namespace ondrix {
namespace {

using nlohmann::json;

// nlohmann's own tree builder behind a count of open containers: the first
// container past the bound ends the parse.
class BoundedBuilder final : public nlohmann::json_sax<json> {
 public:
  // With false, the inner builder reports a parse error by returning false instead of throwing. It
  // fills out directly, so out must outlive it.
  BoundedBuilder(json& out, std::size_t depth) : builder_(out, false), limit_(depth) {}

  bool too_deep() const { return too_deep_; }
  const std::string& error() const { return error_; }

  bool null() override { return builder_.null(); }
  bool boolean(bool value) override { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) override { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override { return builder_.number_unsigned(value); }
  bool number_float(number_float_t value, const string_t& text) override { return builder_.number_float(value, text); }
  bool string(string_t& value) override { return builder_.string(value); }
  bool binary(binary_t& value) override { return builder_.binary(value); }
  bool key(string_t& value) override { return builder_.key(value); }
  bool start_object(std::size_t size) override { return open() && builder_.start_object(size); }
  bool end_object() override { return close() && builder_.end_object(); }
  bool start_array(std::size_t size) override { return open() && builder_.start_array(size); }
  bool end_array() override { return close() && builder_.end_array(); }
  bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return builder_.parse_error(position, token, e);
  }

 private:
  bool open() {
    // With a limit of 2, [[1],[2]] passes because close() lowers the count between the inner
    // arrays, while [[[ is refused at the third bracket. Returning false stops the parser.
    if (++depth_ <= limit_) return true;
    too_deep_ = true;
    error_ = nesting_refusal(limit_);
    return false;
  }
  bool close() {
    --depth_;
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<json> builder_;
  std::size_t limit_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
  std::string error_;
};

}  // namespace

BoundedJson parse_json_within(std::string_view text, std::size_t depth) {
  json value;
  BoundedBuilder builder(value, depth);
  BoundedJson result;
  // On failure the partly built value is dropped, and the result carries the error text and
  // whether depth was the cause.
  if (json::sax_parse(text, &builder) && builder.error().empty()) {
    result.value = std::move(value);
  } else {
    result.error = builder.error();
    result.too_deep = builder.too_deep();
  }
  return result;
}

std::string nesting_refusal(std::size_t depth) {
  return "nesting deeper than " + std::to_string(depth) + " levels";
}

// Keeps its own list of containers still to visit, so a very deep value uses heap memory rather
// than the call stack. For depth 2, [[[]]] reaches level 3 and gives true; a plain value gives
// false.
bool nests_deeper_than(const json& value, std::size_t depth) {
  // Each entry is a container and how deep it lies.
  std::vector<std::pair<const json*, std::size_t>> open;
  if (value.is_structured()) open.emplace_back(&value, 1);
  while (!open.empty()) {
    auto [container, level] = open.back();
    open.pop_back();
    if (level > depth) return true;
    for (const json& element : *container) {
      if (element.is_structured()) open.emplace_back(&element, level + 1);
    }
  }
  return false;
}

}  // namespace ondrix
