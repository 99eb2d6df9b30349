// Built-in price table, the process-wide instance, and the cost and context-window rules.
#include "pricing/price_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "pricing/registry.hpp"
#include "util/saturating.hpp"

namespace korvo {
namespace {

// Curated rows always carry a window, whereas registry rows use 0 to mean none.
struct CuratedRow {
  std::string_view name;
  double input_per_mtok;
  double output_per_mtok;
  uint64_t max_input_tokens;
};

// Hand-checked prices for the models agents use most; they win over the registry, whose
// rows for some of these are stale or carry a different window.
constexpr CuratedRow kCurated[] = {
    {"claude-fable-5", 10.0, 50.0, 1000000},
    {"claude-mythos-5", 10.0, 50.0, 1000000},
    {"claude-opus-5", 5.0, 25.0, 1000000},
    {"claude-opus-4-8", 5.0, 25.0, 1000000},
    {"claude-opus-4-7", 5.0, 25.0, 200000},
    {"claude-opus-4-6", 5.0, 25.0, 200000},
    {"claude-opus-4-5", 5.0, 25.0, 200000},
    {"claude-opus-4-1", 15.0, 75.0, 200000},
    {"claude-sonnet-5", 3.0, 15.0, 1000000},
    {"claude-sonnet-4-7", 3.0, 15.0, 200000},
    {"claude-sonnet-4-6", 3.0, 15.0, 200000},
    {"claude-sonnet-4-5", 3.0, 15.0, 200000},
    {"claude-haiku-4-5", 1.0, 5.0, 200000},
    {"claude-3-5-sonnet", 3.0, 15.0, 200000},
    {"claude-3-5-haiku", 0.8, 4.0, 200000},
    {"claude-3-opus", 15.0, 75.0, 200000},
    {"gpt-5", 1.25, 10.0, 256000},
    {"gpt-5-mini", 0.25, 2.0, 256000},
    {"gpt-5-nano", 0.05, 0.4, 256000},
    {"gpt-4o", 2.5, 10.0, 128000},
    {"gpt-4o-mini", 0.15, 0.6, 128000},
    {"gpt-4-turbo", 10.0, 30.0, 128000},
    {"o1", 15.0, 60.0, 200000},
    {"o1-mini", 1.1, 4.4, 128000},
    {"o3", 2.0, 8.0, 200000},
    {"o3-mini", 1.1, 4.4, 200000},
    {"gemini-2.0-flash", 0.1, 0.4, 1000000},
    {"gemini-1.5-pro", 1.25, 5.0, 2000000},
    {"gemini-1.5-flash", 0.075, 0.3, 1000000},
};

// At most four trailing dash segments are stripped by find_with_cuts.
constexpr int kMaxCuts = 4;
// The window context_limit uses when neither the name nor the table gives one.
constexpr uint64_t kDefaultWindow = 200000;

// Folds only A to Z; every other byte, including non-ASCII ones, is kept as it is.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Claude 4.5-4.7 Sonnet/Opus ids carry a 200k window even where the registry lists the
// 1M beta window; "-4-50" and the like must not match.
bool is_claude_4x_200k(std::string_view lower) {
  // Needs "claude" anywhere in the name. It then looks for "sonnet-4-", and for "opus-4-" only
  // when sonnet is absent. The digit after the match must be 5, 6 or 7 and must end the name or be
  // followed by a non-digit. For example, "claude-opus-4-5-20251101" matches, while
  // "claude-opus-4-50" and "claude-opus-4-8" do not.
  if (!contains(lower, "claude")) return false;
  size_t at = lower.find("sonnet-4-");
  size_t len = 9;
  if (at == std::string_view::npos) {
    at = lower.find("opus-4-");
    len = 7;
  }
  if (at == std::string_view::npos) return false;
  size_t next = at + len;
  if (next >= lower.size()) return false;
  char c = lower[next];
  if (c != '5' && c != '6' && c != '7') return false;
  return next + 1 == lower.size() || lower[next + 1] < '0' || lower[next + 1] > '9';
}

// Negative values, zero and NaN all give 0.
uint64_t f64_to_u64_saturating(double x) {
  if (!(x > 0.0)) return 0;  // also NaN
  // 2^64 is exactly representable; anything at or above it does not fit.
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(x);
}

// The process-wide table: written exactly once under the once-flag, read freely after.
std::once_flag g_table_once;
// Allocated once and never freed, so the reference price_table returns stays valid until exit.
const PriceTable* g_table = nullptr;

}  // namespace

// Registry rows go in first and curated rows after, so a curated row replaces a registry row of
// the same name. A registry window of 0 is left unset.
PriceTable build_builtin_table() {
  PriceTable table;
  for (const RegistryRow& row : registry_rows()) {
    ModelPrice price{row.input_per_mtok, row.output_per_mtok, std::nullopt};
    if (row.max_input_tokens != 0) price.max_input_tokens = row.max_input_tokens;
    table.insert(row.name, price);
  }
  for (const CuratedRow& row : kCurated) {
    table.insert(row.name, ModelPrice{row.input_per_mtok, row.output_per_mtok, row.max_input_tokens});
  }
  return table;
}

const PriceTable& price_table() {
  // Whichever of price_table and install_price_table runs first fixes the table. An install after
  // any price_table call does nothing, which is why installing must come before any lookup.
  std::call_once(g_table_once, [] { g_table = new PriceTable(build_builtin_table()); });
  return *g_table;
}

void install_price_table(PriceTable table) {
  std::call_once(g_table_once, [&] { g_table = new PriceTable(std::move(table)); });
}

namespace {

// Cut 0 is the full name, and it is looked up only when first_cut is 0. Each later cut drops the
// last dash segment. With first_cut 1, "gpt-4o-mini-2024-07-18" tries "gpt-4o-mini-2024-07", then
// "gpt-4o-mini-2024", then "gpt-4o-mini", which hits.
const ModelPrice* find_with_cuts(const PriceTable& table, std::string_view name, int first_cut) {
  for (int cut = 0;; ++cut) {
    if (cut >= first_cut) {
      if (const ModelPrice* p = table.find(name)) return p;
    }
    if (cut == kMaxCuts) break;
    size_t dash = name.rfind('-');
    if (dash == std::string_view::npos) break;
    name = name.substr(0, dash);
  }
  return nullptr;
}

// "-v1:0", "-v2": the revision tag cloud platforms append to a model id.
size_t revision_suffix_at(std::string_view name) {
  // Only the last "-v" is examined. It must be followed by digits, optionally a colon and at least
  // one more digit, and nothing else: "-v1:0" and "-v2" qualify, while "-v1:" and "-vx" do not.
  size_t dash = name.rfind("-v");
  if (dash == std::string_view::npos) return std::string_view::npos;
  std::string_view tail = name.substr(dash + 2);
  size_t digits = 0;
  while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
  if (digits == 0) return std::string_view::npos;
  tail.remove_prefix(digits);
  if (tail.empty()) return dash;
  if (tail.front() != ':' || tail.size() == 1) return std::string_view::npos;
  for (char c : tail.substr(1))
    if (c < '0' || c > '9') return std::string_view::npos;
  return dash;
}

// Gateways and cloud platforms wrap a vendor's model id: a routing prefix
// ("converse/", "bedrock/"), a cross-region inference prefix ("us.", "jp."), the vendor
// ("anthropic.") and a revision ("-v1:0", "@20250929"). Each peeled layer is tried in turn.
template <typename Try>
const ModelPrice* peel_proxy_layers(std::string_view name, std::string_view& peeled, Try try_name) {
  // A candidate that is empty or unchanged is skipped. An accepted one becomes the new name, so
  // each later layer works on what earlier layers left.
  auto step = [&](std::string_view next) -> const ModelPrice* {
    if (next == name || next.empty()) return nullptr;
    name = next;
    return try_name(name);
  };
  const ModelPrice* hit = nullptr;
  // For example, "bedrock/us.anthropic.claude-sonnet-4-5-20250929-v1:0" tries the name after the
  // slash, then without "us.", then without "anthropic.", then without "-v1:0", stopping at the
  // first exact hit.
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos)
    hit = step(name.substr(slash + 1));
  for (std::string_view region : {"us.", "eu.", "jp.", "apac.", "global."}) {
    if (hit) break;
    if (name.starts_with(region)) hit = step(name.substr(region.size()));
  }
  // 10 is the length of "anthropic.".
  if (!hit && name.starts_with("anthropic.")) hit = step(name.substr(10));
  if (!hit) {
    // An '@' revision is cut in preference to a "-v" suffix; at most one of the two is removed.
    if (size_t at = name.find('@'); at != std::string_view::npos) {
      hit = step(name.substr(0, at));
    } else if (size_t rev = revision_suffix_at(name); rev != std::string_view::npos) {
      hit = step(name.substr(0, rev));
    }
  }
  // Reports the furthest peeled name even on a miss, so lookup_price can try cuts on it.
  peeled = name;
  return hit;
}

}  // namespace

// The lookup tries, in order: an exact match, each peeled layer exactly, cuts of the given name,
// then cuts of the peeled name. The first hit is returned by value.
std::optional<ModelPrice> lookup_price(const PriceTable& table, std::string_view model) {
  if (const ModelPrice* p = table.find(model)) return *p;
  std::string_view peeled = model;
  if (const ModelPrice* p = peel_proxy_layers(model, peeled,
                                              [&](std::string_view n) { return table.find(n); }))
    return *p;
  if (const ModelPrice* p = find_with_cuts(table, model, 1)) return *p;
  if (peeled != model) {
    if (const ModelPrice* p = find_with_cuts(table, peeled, 1)) return *p;
  }
  return std::nullopt;
}

// Markers match anywhere in the lowercased name; an empty name is never local.
bool is_local_model(std::string_view model) {
  static constexpr std::string_view kMarkers[] = {
      "ollama/",  "ollama_chat/", "ollama:", "lmstudio/",  "lm-studio/",  "vllm/",
      "llama-cpp/", "llamacpp/", "localhost:", "127.0.0.1:", "huggingface/"};
  if (model.empty()) return false;
  std::string lower = ascii_lower(model);
  for (std::string_view m : kMarkers) {
    if (contains(lower, m)) return true;
  }
  return false;
}

// Input is taken to include both cache reads and cache writes, so fresh input is input minus both,
// floored at zero. Reads cost a tenth of the input price. Writes cost 1.25 times input for five
// minutes and 2 times input for one hour, unless the price gives its own rates. For example, at
// 3/15 with input 1M, read 600k, write 200k (50k of it one-hour) and output 100k, the parts are
// 0.6 + 0.18 + 0.5625 + 0.3 + 1.5 = 3.1425.
double usage_cost(const ModelPrice& price, uint64_t input, uint64_t output, uint64_t cache_read,
                  uint64_t cache_write, uint64_t cache_write_1h) {
  constexpr double kMillion = 1'000'000.0;
  const uint64_t cached = sat_add(cache_read, cache_write);
  // Clamps the one-hour part to the total writes, so cache_write - long_writes cannot wrap below
  // zero.
  const uint64_t long_writes = std::min(cache_write_1h, cache_write);
  const double fresh = static_cast<double>(sat_sub(input, cached)) / kMillion;
  const double read = static_cast<double>(cache_read) / kMillion;
  const double write_5m = static_cast<double>(cache_write - long_writes) / kMillion;
  const double write_1h = static_cast<double>(long_writes) / kMillion;
  const double out = static_cast<double>(output) / kMillion;
  return fresh * price.input_per_mtok + read * price.input_per_mtok * 0.1 +
         write_5m * price.cache_write_5m_per_mtok.value_or(price.input_per_mtok * 1.25) +
         write_1h * price.cache_write_1h_per_mtok.value_or(price.input_per_mtok * 2.0) +
         out * price.output_per_mtok;
}

// Local models and unknown models both cost 0; cost_basis tells the two apart.
double model_cost(const PriceTable& table, std::string_view model, uint64_t input,
                  uint64_t output, uint64_t cache_read, uint64_t cache_write,
                  uint64_t cache_write_1h) {
  if (is_local_model(model)) return 0.0;
  auto price = lookup_price(table, model);
  if (!price) return 0.0;
  return usage_cost(*price, input, output, cache_read, cache_write, cache_write_1h);
}

// An empty model name is "unknown" without a lookup.
std::string_view cost_basis(const PriceTable& table, std::string_view model) {
  if (is_local_model(model)) return "local";
  if (!model.empty() && lookup_price(table, model)) return "api";
  return "unknown";
}

// Uses the process-wide table, fixing it on first use like any other price_table call.
std::string_view cost_basis(std::string_view model) { return cost_basis(price_table(), model); }

// A window that holds the used amount is kept as it is. Otherwise the size grows to the first tier
// at or above 105% of the used amount. For example, 210,000 used against 200,000 wants 220,500 and
// gets 256,000. Past 2,000,000, that 105% figure itself is returned.
uint64_t grow_context_window(uint64_t window, uint64_t context_used) {
  if (context_used <= window) return window;
  // The session already holds more than the listed window, so the real one is larger: take
  // the next usual size above the used amount plus some headroom.
  static constexpr uint64_t kTiers[] = {128000, 200000, 256000, 400000, 1000000, 2000000};
  const uint64_t wanted = f64_to_u64_saturating(static_cast<double>(context_used) * 1.05);
  for (uint64_t tier : kTiers)
    if (tier >= wanted) return tier;
  return wanted;
}

// Name markers come first, so "-1m" or "-2m" beat any table entry. Next, Claude 4.5 to 4.7 Sonnet
// and Opus are pinned at 200k. Then the table's window applies, and finally the default. The
// result is always passed through grow_context_window.
uint64_t context_limit(const PriceTable& table, std::string_view model, uint64_t context_used) {
  const std::string lower = ascii_lower(model);
  uint64_t window = kDefaultWindow;
  if (contains(lower, "-1m") || contains(lower, "[1m]") || contains(lower, "1m-context") ||
      contains(lower, "-1000k")) {
    window = 1000000;
  } else if (contains(lower, "-2m")) {
    window = 2000000;
  } else if (is_claude_4x_200k(lower)) {
    window = 200000;
  } else if (auto price = lookup_price(table, model); price && price->max_input_tokens) {
    window = *price->max_input_tokens;
  }

  return grow_context_window(window, context_used);
}

}  // namespace korvo
