// Streaming JSON writer: commas, indentation and number forms for the snapshot documents.
#include "util/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "util/format.hpp"

namespace korvo {

std::string json_number(double v) {
  if (!std::isfinite(v)) return "null";
  // Scientific form with the shortest digits that round-trip, then laid out by hand:
  // plain decimals in the usual range (to_chars' own choice would write 1e+05 for 100000).
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  size_t epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);

  if (exp >= -5 && exp < 16) {
    if (exp >= 0) {
      size_t int_len = static_cast<size_t>(exp) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len, std::string::npos);
      }
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
    return out;
  }
  // Exponent form: no '+' and no padding, since neither is needed to read the value back.
  // A large value is integral, so a lone digit gets ".0" ("1.0e20"); a tiny one does not
  // ("1e-7").
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1, std::string::npos);
  } else if (exp > 0) {
    out += ".0";
  }
  out.push_back('e');
  out += std::to_string(exp);
  return out;
}

JsonWriter::JsonWriter(bool pretty) : pretty_(pretty) { out_.reserve(128); }

void JsonWriter::newline_indent(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_.push_back(',');
  if (pretty_) newline_indent(counts_.size());
}

void JsonWriter::key(std::string_view k) {
  before_value();
  append_json_string(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  counts_.push_back(0);
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  counts_.push_back(0);
}

void JsonWriter::end_object() {
  uint32_t n = counts_.back();
  counts_.pop_back();
  if (pretty_ && n > 0) newline_indent(counts_.size());
  out_.push_back('}');
}

void JsonWriter::end_array() {
  uint32_t n = counts_.back();
  counts_.pop_back();
  if (pretty_ && n > 0) newline_indent(counts_.size());
  out_.push_back(']');
}

void JsonWriter::value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void JsonWriter::value(uint64_t v) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, res.ptr);
}

void JsonWriter::value(double v) {
  before_value();
  out_ += json_number(v);
}

void JsonWriter::value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::numbers(const std::vector<double>& vs) {
  begin_array();
  for (double d : vs) value(d);
  end_array();
}

void JsonWriter::strings(const std::vector<std::string>& vs) {
  begin_array();
  for (const auto& s : vs) value(std::string_view(s));
  end_array();
}

}  // namespace korvo
