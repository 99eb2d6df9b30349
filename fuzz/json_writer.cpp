// The JSON writer driven by the input: nested objects and arrays of strings (any bytes),
// integers, doubles (any bit pattern), booleans and nulls, compact or pretty. The output
// must parse, and every key and value must read back as written (strings with invalid
// UTF-8 replaced, non-finite doubles as null).
#include <fuzzer/FuzzedDataProvider.h>
#include <simdjson.h>

#include <bit>
#include <cmath>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "util/json_writer.hpp"
#include "util/utf8.hpp"

using namespace korvo;

namespace {

// Empty marker for a JSON null; the defaulted == makes any two Nulls equal inside the variant
// comparison.
struct Null {
  bool operator==(const Null&) const = default;
};
// One scalar or key in document order; keys and strings are told apart.
struct Key {
  std::string s;
  bool operator==(const Key&) const = default;
};
using Atom = std::variant<Key, std::string, uint64_t, double, bool, Null>;

// Indexes are compared first, so std::get<double>(b) cannot throw; doubles then compare by value.
bool same(const Atom& a, const Atom& b) {
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) return *x == std::get<double>(b);
  return a == b;
}

// Flattens the document depth-first: each object field gives its key and then its value, while
// arrays give only their elements.
void walk(simdjson::dom::element e, std::vector<Atom>& out) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT:
      for (auto field : simdjson::dom::object(e)) {
        out.push_back(Key{std::string(field.key)});
        walk(field.value, out);
      }
      break;
    case simdjson::dom::element_type::ARRAY:
      for (auto v : simdjson::dom::array(e)) walk(v, out);
      break;
    case simdjson::dom::element_type::STRING: out.push_back(std::string(std::string_view(e))); break;
    case simdjson::dom::element_type::UINT64: out.push_back(uint64_t(e)); break;
    // simdjson reads an integer that fits int64 as INT64, so casting back to uint64_t lets a
    // written 5 compare equal to the expected 5u.
    case simdjson::dom::element_type::INT64: out.push_back(static_cast<uint64_t>(int64_t(e))); break;
    case simdjson::dom::element_type::DOUBLE: out.push_back(double(e)); break;
    case simdjson::dom::element_type::BOOL: out.push_back(bool(e)); break;
    case simdjson::dom::element_type::NULL_VALUE: out.push_back(Null{}); break;
  }
}

}  // namespace

// The writer is always opened as an object, and the open stack tracks each container still open,
// with true for an object.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  // The first byte picks compact or pretty output.
  JsonWriter w(in.ConsumeBool());
  std::vector<Atom> expected;
  std::vector<bool> open;  // true: object
  auto scalar = [&](int kind) {
    switch (kind) {
      case 0: {
        std::string s = in.ConsumeRandomLengthString(64);
        w.value(s);
        expected.push_back(lossy_utf8(s));
        break;
      }
      case 1: {
        const uint64_t v = in.ConsumeIntegral<uint64_t>();
        w.value(v);
        expected.push_back(v);
        break;
      }
      case 2: {
        // Any bit pattern can come out, including NaN and infinities, which are expected to read
        // back as null.
        const double v = std::bit_cast<double>(in.ConsumeIntegral<uint64_t>());
        w.value(v);
        if (std::isfinite(v)) expected.push_back(v);
        else expected.push_back(Null{});
        break;
      }
      case 3: {
        const bool v = in.ConsumeBool();
        w.value(v);
        expected.push_back(v);
        break;
      }
      // Kind 4 writes a null.
      default:
        w.null();
        expected.push_back(Null{});
    }
  };
  w.begin_object();
  open.push_back(true);
  while (!open.empty() && in.remaining_bytes() > 0) {
    // Op 8 closes the innermost container, and ops 6 and 7 close it instead of opening a new one
    // once more than 32 are open. Closing the root empties the stack and ends the loop.
    const int op = in.ConsumeIntegralInRange(0, 8);
    if (op == 8 || (op >= 6 && open.size() > 32)) {
      if (open.back()) w.end_object();
      else w.end_array();
      open.pop_back();
      continue;
    }
    // Inside an object, every value, including a nested container, needs its key first.
    if (open.back()) {
      std::string k = in.ConsumeRandomLengthString(32);
      w.key(k);
      expected.push_back(Key{lossy_utf8(k)});
    }
    if (op == 6) {
      w.begin_object();
      open.push_back(true);
    } else if (op == 7) {
      w.begin_array();
      open.push_back(false);
    } else if (op == 5) {
      // Zero to three strings go through the list call, so an empty array is also covered.
      std::vector<std::string> ss(in.ConsumeIntegralInRange(0, 3));
      for (auto& s : ss) s = in.ConsumeRandomLengthString(16);
      w.strings(ss);
      for (const auto& s : ss) expected.push_back(lossy_utf8(s));
    } else {
      scalar(op);
    }
  }
  // Input can run out with containers still open, so they are closed here to complete the
  // document.
  while (!open.empty()) {
    if (open.back()) w.end_object();
    else w.end_array();
    open.pop_back();
  }

  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(w.text()).get(doc) != simdjson::SUCCESS) fuzz::fail("writer output does not parse");
  std::vector<Atom> got;
  walk(doc, got);
  // Counts are checked before the values so that expected[i] stays in range.
  fuzz::check(got.size() == expected.size(), "value count differs");
  for (size_t i = 0; i < got.size(); ++i) fuzz::check(same(got[i], expected[i]), "value does not round-trip");
  return 0;
}
