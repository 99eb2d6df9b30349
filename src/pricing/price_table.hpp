// Model prices: the built-in table (registry rows plus curated rows), name lookup with
// version-suffix cutting, local-model detection, the cost rule, and context-window sizes.
// One table is installed per process at start-up and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace korvo {

// Provenance of the built-in prices, shown by the outputs; a price file does not change them.
inline constexpr std::string_view kPriceDataDate = "2026-06-10";
inline constexpr std::string_view kPriceDataSource = "litellm community registry";

struct ModelPrice {
  ModelPrice() = default;
  ModelPrice(double input, double output, std::optional<uint64_t> window = std::nullopt,
             std::optional<double> write_5m = std::nullopt, std::optional<double> write_1h = std::nullopt)
      : input_per_mtok(input),
        output_per_mtok(output),
        max_input_tokens(window),
        cache_write_5m_per_mtok(write_5m),
        cache_write_1h_per_mtok(write_1h) {}

  double input_per_mtok = 0.0;   // US dollars per million input tokens
  double output_per_mtok = 0.0;  // US dollars per million output tokens
  std::optional<uint64_t> max_input_tokens;  // context window, when known
  // Cache-write prices set by a price file; unset, they follow the list rule (input price
  // x1.25 for five-minute writes, x2 for one-hour writes).
  std::optional<double> cache_write_5m_per_mtok;
  std::optional<double> cache_write_1h_per_mtok;

  bool operator==(const ModelPrice&) const = default;
};

// Lets the table be probed with a string_view without building a std::string per probe.
struct PriceNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Model name (exact, case-sensitive) -> price. Copyable: the screen keeps its own copy.
struct PriceTable {
  using Map = std::unordered_map<std::string, ModelPrice, PriceNameHash, std::equal_to<>>;

  // Room for every built-in row plus a generous price file, so start-up never rehashes.
  static constexpr size_t kCapacity = 3584;

  PriceTable() { entries.reserve(kCapacity); }

  // A name already present has its whole price replaced.
  void insert(std::string_view name, const ModelPrice& price) {
    entries.insert_or_assign(std::string(name), price);
  }
  // Exact lookup only; see lookup_price for the cutting rule.
  const ModelPrice* find(std::string_view name) const {
    auto it = entries.find(name);
    return it == entries.end() ? nullptr : &it->second;
  }
  size_t size() const { return entries.size(); }

  Map entries;
};

// Registry rows then curated rows, later inserts replacing earlier ones.
PriceTable build_builtin_table();

// The process-wide table. The first call of either function fixes it for the rest of the
// process: install_price_table is meant to be called once by the run sequence before any
// reader runs; a reader that gets here first initialises it with the built-in table, and
// a later install is then ignored. Reads need no lock afterwards.
const PriceTable& price_table();
void install_price_table(PriceTable table);

// Exact name first; then the name without the layers a gateway or cloud platform adds
// (routing prefix up to the last "/", region prefix such as "us.", "anthropic.", a
// revision such as "-v1:0" or "@..."), each peeled layer tried in turn; then the name cut
// at its last "-", up to four cuts, and the same cuts of the fully peeled name.
std::optional<ModelPrice> lookup_price(const PriceTable& table, std::string_view model);

// Models served from this machine (ollama, LM Studio, vLLM, llama.cpp, localhost...).
bool is_local_model(std::string_view model);

// Dollars for the given token counts. `input` includes the cache tokens; reads are billed at
// 0.1x the input price. `cache_write_1h` is the part of `cache_write` kept for an hour
// (2x the input price); the rest is kept five minutes (1.25x). A price file's cache-write
// prices replace those rules.
double usage_cost(const ModelPrice& price, uint64_t input, uint64_t output, uint64_t cache_read,
                  uint64_t cache_write, uint64_t cache_write_1h = 0);

// The cost of an agent or session model: 0 for local or unpriced models.
double model_cost(const PriceTable& table, std::string_view model, uint64_t input,
                  uint64_t output, uint64_t cache_read, uint64_t cache_write,
                  uint64_t cache_write_1h = 0);

// "local", "api" or "unknown".
std::string_view cost_basis(const PriceTable& table, std::string_view model);
// Same, against the process-wide table.
std::string_view cost_basis(std::string_view model);

// `window` when `context_used` fits in it; otherwise context_used x 1.05 (truncated,
// saturating) rounded up to the next usual window size (128k, 200k, 256k, 400k, 1M, 2M), or
// that figure itself above 2M. Also applied by the collector when no model is known.
uint64_t grow_context_window(uint64_t window, uint64_t context_used);

// Context window in tokens for `model`, grown to the next usual size when `context_used`
// already exceeds it.
uint64_t context_limit(const PriceTable& table, std::string_view model, uint64_t context_used);

}  // namespace korvo
