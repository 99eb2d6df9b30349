// A strict reader of the Prometheus text format (version 0.0.4) for the export tests. It takes
// only what korvo means to write: every family announced by HELP then TYPE before its samples,
// samples of a family together, no blank lines or free comments, label values with exactly the
// three escapes the format defines, valid UTF-8, no series twice. Anything else throws with
// the line number.
#pragma once

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvo::test {

// One sample line as read: its metric name, its labels and its value. A trailing timestamp is
// checked for form but not kept.
struct PromSample {
  std::string name;
  std::vector<std::pair<std::string, std::string>> labels;  // unescaped values, in file order
  double value = 0;
};

// One family announced by HELP and then TYPE, with the samples that followed it in file order.
// `help` keeps the HELP text as written, with its escapes still in place.
struct PromFamily {
  std::string name, type, help;
  std::vector<PromSample> samples;

  // The value of the sample whose only label is label=value; throws when absent.
  double at(const std::string& label, const std::string& value) const {
    for (const auto& s : samples)
      if (s.labels.size() == 1 && s.labels[0].first == label && s.labels[0].second == value)
        return s.value;
    throw std::runtime_error(name + ": no sample with " + label + "=" + value);
  }
};

class PromReader {
 public:
  // Builds a reader that holds a reference to `text`, then runs it once inside this call, so that
  // reference never outlives the string.
  static std::vector<PromFamily> parse(const std::string& text) { return PromReader(text).run(); }

  // Returns the first family with that name. A repeated HELP fails during parsing, so there is at
  // most one.
  static const PromFamily& family(const std::vector<PromFamily>& fs, const std::string& name) {
    for (const auto& f : fs)
      if (f.name == name) return f;
    throw std::runtime_error("no family " + name);
  }

 private:
  explicit PromReader(const std::string& text) : text_(text) {}

  // Every check made while scanning lines reports through here, with the 1-based number and text
  // of the current line. The checks after the scan throw directly instead.
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("line " + std::to_string(line_no_) + ": " + why + ": " + line_);
  }

  // The lead byte sets the sequence length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
  // and 11110xxx gives 4. Any other lead byte fails, as does a truncated sequence or a following
  // byte that is not 10xxxxxx. For example, C3 A9: C3>>5 is 6, so n is 2, and A9&0xC0 is 0x80, so
  // it passes.
  static bool valid_utf8(const std::string& s) {
    size_t i = 0;
    while (i < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || i + n > s.size()) return false;
      for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      i += n;
    }
    return true;
  }

  // Advances `i` past the name and leaves it on the first character that is not part of it. In
  // "up{x=..." `i` ends on '{'. The first character must be a letter, '_' or ':'; later ones may
  // also be digits.
  std::string metric_name(size_t& i) const {
    static const std::string first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_:";
    size_t start = i;
    if (i >= line_.size() || first.find(line_[i]) == std::string::npos) fail("bad metric name");
    while (i < line_.size() && (first.find(line_[i]) != std::string::npos ||
                                (line_[i] >= '0' && line_[i] <= '9')))
      ++i;
    return line_.substr(start, i - start);
  }

  // The three special spellings must match exactly. Anything else must be plain decimal, so
  // strtod's hex, "inf" and "nan" forms are refused. "1e3" gives 1000, ".5" and "1." pass, and
  // "e3" fails.
  double value(const std::string& v) const {
    if (v == "NaN") return NAN;
    if (v == "+Inf") return INFINITY;
    if (v == "-Inf") return -INFINITY;
    static const std::regex number(R"([-+]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?)");
    if (!std::regex_match(v, number)) fail("bad value '" + v + "'");
    return std::strtod(v.c_str(), nullptr);
  }

  // Each '#' line must be a HELP or a TYPE. A HELP is the only thing that opens a family. In HELP
  // text a backslash may be followed only by another backslash or by 'n', and a lone backslash at
  // the end fails.
  void comment() {
    static const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) (.*))");
    static const std::regex type(
        R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
    std::smatch m;
    if (std::regex_match(line_, m, help)) {
      const std::string name = m[1];
      // `seen_` remembers every name ever announced, so a family cannot be opened again later.
      // This is what keeps a family's samples together.
      if (seen_.count(name)) fail("HELP after the family started or twice");
      std::string h = m[2];
      for (size_t i = 0; i < h.size(); ++i)
        if (h[i] == '\\' && (i + 1 == h.size() || (h[i + 1] != '\\' && h[i + 1] != 'n')))
          fail("bad escape in HELP");
      seen_.insert(name);
      families_.push_back(PromFamily{name, "", h, {}});
    } else if (std::regex_match(line_, m, type)) {
      // A TYPE must name the family its HELP just opened, must come before any of its samples, and
      // may appear only once.
      if (families_.empty() || families_.back().name != m[1] || !families_.back().type.empty() ||
          !families_.back().samples.empty())
        fail("TYPE must follow the family's HELP, once");
      families_.back().type = m[2];
    } else {
      fail("unexpected comment");
    }
  }

  void sample() {
    size_t i = 0;
    PromSample s;
    s.name = metric_name(i);
    // The sample name must equal the open family's name exactly, so a differently named series
    // under it fails. The family must already have its TYPE.
    if (families_.empty() || families_.back().name != s.name || families_.back().type.empty())
      fail("sample outside its announced family");
    std::set<std::string> names;
    if (i < line_.size() && line_[i] == '{') {
      ++i;
      while (i < line_.size() && line_[i] != '}') {
        size_t start = i;
        while (i < line_.size() && (std::isalnum(static_cast<unsigned char>(line_[i])) || line_[i] == '_'))
          ++i;
        std::string lname = line_.substr(start, i - start);
        // A label name is made of letters, digits and '_', may not be empty, and may not start
        // with a digit or "__".
        if (lname.empty() || std::isdigit(static_cast<unsigned char>(lname[0])) ||
            lname.rfind("__", 0) == 0)
          fail("bad label name");
        if (!names.insert(lname).second) fail("label twice");
        if (line_.compare(i, 2, "=\"") != 0) fail("expected =\"");
        i += 2;
        std::string v;
        for (;;) {
          if (i >= line_.size()) fail("unterminated label value");
          char c = line_[i++];
          if (c == '"') break;
          // Only \\, \" and \n are unescaped here. Any other escape fails.
          if (c == '\\') {
            if (i >= line_.size()) fail("dangling backslash");
            char e = line_[i++];
            if (e == '\\') v += '\\';
            else if (e == '"') v += '"';
            else if (e == 'n') v += '\n';
            else fail("bad escape in label value");
          } else {
            v += c;
          }
        }
        if (!valid_utf8(v)) fail("label value is not UTF-8");
        s.labels.emplace_back(lname, v);
        // After a value only ',' or '}' may follow. A comma just before the brace is accepted, so
        // {a="1",} passes.
        if (i < line_.size() && line_[i] == ',') ++i;
        else if (i >= line_.size() || line_[i] != '}') fail("expected , or }");
      }
      if (i >= line_.size()) fail("unterminated label set");
      ++i;
    }
    // Exactly one space must precede the value. A second space leaves the value empty, which
    // value() rejects.
    if (i >= line_.size() || line_[i] != ' ') fail("expected one space before the value");
    ++i;
    std::string rest = line_.substr(i);
    size_t sp = rest.find(' ');
    s.value = value(rest.substr(0, sp));
    // Anything after the next space must be an integer timestamp. It is validated and then
    // dropped.
    if (sp != std::string::npos) {
      static const std::regex ts("-?[0-9]+");
      if (!std::regex_match(rest.substr(sp + 1), ts)) fail("bad timestamp");
    }
    std::string key = s.name;
    // \x01 and \x02 separate the name, label names and values, so that different label sets cannot
    // build the same key by simple concatenation. Labels are joined in file order.
    for (const auto& [k, v] : s.labels) key += "\x01" + k + "\x02" + v;
    if (!series_.insert(key).second) fail("series twice");
    families_.back().samples.push_back(std::move(s));
  }

  std::vector<PromFamily> run() {
    // The trailing newline guarantees that find() always finds one, so `nl` is never npos and the
    // last line is split like the rest.
    if (text_.empty() || text_.back() != '\n') throw std::runtime_error("must end with a newline");
    size_t pos = 0;
    while (pos < text_.size()) {
      size_t nl = text_.find('\n', pos);
      line_ = text_.substr(pos, nl - pos);
      pos = nl + 1;
      ++line_no_;
      if (line_.empty()) fail("blank line");
      if (line_.find('\r') != std::string::npos) fail("carriage return");
      if (line_[0] == '#') comment();
      else sample();
    }
    // A family that got a HELP but no TYPE fails here, after all lines have been read. A family
    // with HELP and TYPE but no samples is accepted.
    for (const auto& f : families_)
      if (f.type.empty()) throw std::runtime_error(f.name + ": no TYPE");
    return families_;
  }

  // Only a reference, valid while the caller's string lives; parse() provides that.
  const std::string& text_;
  std::string line_;
  size_t line_no_ = 0;
  std::vector<PromFamily> families_;
  std::set<std::string> seen_;
  // Keys of every sample in the whole text, built from the name and labels, used to catch a series
  // written twice.
  std::set<std::string> series_;
};

}  // namespace korvo::test
