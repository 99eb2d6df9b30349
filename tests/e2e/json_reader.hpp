// A small JSON reader for the end-to-end tests: enough to check member order and values of
// korvo's output without trusting the parser korvo itself uses.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvo::test {

// Parses JSON text into a Json tree whose object members stay in document order as a vector of
// pairs, so tests can compare key order exactly. JsonReader walks the text with one index i_,
// recursing through value() for nested arrays and objects. parse_document rejects trailing text,
// and every parse failure throws runtime_error with the byte offset. Numbers keep their literal
// text until u() or d() converts them. A missing member records a gtest failure and returns a
// shared Null value, so the test goes on instead of aborting.
struct Json {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  std::string text;  // number literal or string value
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;

  // A linear search returns the first member with the name, so a later duplicate key is never
  // reached.
  const Json& operator[](const std::string& k) const {
    for (const auto& [name, v] : members)
      if (name == k) return v;
    static const Json missing;
    ADD_FAILURE() << "no member " << k;
    return missing;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& m : members) out.push_back(m.first);
    return out;
  }
  // std::stoull throws on empty text, so calling u() on a Null value or a missing member throws
  // rather than yielding zero.
  uint64_t u() const { return std::stoull(text); }
  double d() const { return std::stod(text); }
  bool is_null() const { return kind == Null; }
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& s) : s_(s) {}
  // Throws on anything that is not one complete JSON value.
  Json parse_document() {
    // value() skips leading whitespace itself; the ws() call after it covers trailing whitespace,
    // so only non-blank text left over counts as trailing.
    Json v = value();
    ws();
    if (i_ != s_.size()) fail("trailing text");
    return v;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + " at " + std::to_string(i_));
  }
  void ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
      ++i_;
  }
  bool eat(char c) {
    ws();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  std::string str() {
    if (!eat('"')) fail("expected string");
    std::string out;
    while (i_ < s_.size() && s_[i_] != '"') {
      char c = s_[i_++];
      // JSON requires bytes below 0x20 to be escaped inside strings, so an unescaped one is
      // rejected.
      if (static_cast<unsigned char>(c) < 0x20) fail("raw control character in string");
      if (c != '\\') {
        out += c;
        continue;
      }
      char e = s_[i_++];
      switch (e) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'u': out += static_cast<char>(std::stoi(s_.substr(i_, 4), nullptr, 16)); i_ += 4; break;
        // Any other escaped character, such as a quote, backslash or slash, is kept as written.
        default: out += e;
      }
    }
    if (i_ >= s_.size()) fail("unterminated string");
    ++i_;
    return out;
  }
  Json value() {
    ws();
    Json v;
    if (i_ >= s_.size()) fail("unexpected end");
    char c = s_[i_];
    if (c == '{') {
      ++i_;
      v.kind = Json::Object;
      // eat() skips whitespace first, so "{ }" is also read as an empty object.
      if (eat('}')) return v;
      do {
        ws();
        std::string k = str();
        if (!eat(':')) fail("expected colon");
        v.members.emplace_back(k, value());
      } while (eat(','));
      if (!eat('}')) fail("expected }");
    } else if (c == '[') {
      ++i_;
      v.kind = Json::Array;
      if (eat(']')) return v;
      do v.items.push_back(value());
      while (eat(','));
      if (!eat(']')) fail("expected ]");
    } else if (c == '"') {
      v.kind = Json::String;
      v.text = str();
    } else if (s_.compare(i_, 4, "null") == 0) {
      i_ += 4;
    } else if (s_.compare(i_, 4, "true") == 0) {
      v.kind = Json::Bool;
      v.b = true;
      i_ += 4;
    } else if (s_.compare(i_, 5, "false") == 0) {
      v.kind = Json::Bool;
      i_ += 5;
    } else {
      v.kind = Json::Number;
      size_t start = i_;
      // A number is any greedy run of sign, digit, dot and exponent characters; it is not
      // validated here and is stored as text for u() and d().
      while (i_ < s_.size() && std::string_view("+-0123456789.eE").find(s_[i_]) != std::string::npos)
        ++i_;
      if (i_ == start) fail("unexpected character");
      v.text = s_.substr(start, i_ - start);
    }
    return v;
  }
  // Holds a reference, so the source string must outlive the reader; parse_json's argument lives
  // for the whole call.
  const std::string& s_;
  size_t i_ = 0;
};

inline Json parse_json(const std::string& s) { return JsonReader(s).parse_document(); }

}  // namespace korvo::test
