// A small streaming JSON writer with a fixed member order: the caller emits keys and values
// in the order they must appear, the writer handles commas, indentation and number forms.
// Compact output has no whitespace at all; pretty output indents by two spaces per level.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// Shortest text that reads back to the same double; integral values keep a fractional part
// so the value stays a float for readers ("12.0", "3.5", "1.0e20", "1e-7"). Non-finite
// values give "null".
std::string json_number(double v);

class JsonWriter {
 public:
  explicit JsonWriter(bool pretty);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The next value written is this member's value.
  void key(std::string_view k);

  void value(std::string_view s);
  void value(const char* s) { value(std::string_view(s)); }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(uint64_t v);
  void value(uint32_t v) { value(static_cast<uint64_t>(v)); }
  void value(double v);
  void value(bool v);
  void null();

  template <class T>
  void value(const std::optional<T>& v) {
    if (v) value(*v);
    else null();
  }

  void numbers(const std::vector<double>& vs);
  void strings(const std::vector<std::string>& vs);

  // key + value in one call.
  template <class T>
  void member(std::string_view k, const T& v) {
    key(k);
    value(v);
  }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(size_t depth);

  bool pretty_;
  bool after_key_ = false;
  std::string out_;
  // Number of elements written so far at each open level.
  std::vector<uint32_t> counts_;
};

}  // namespace korvo
