// The configuration file: loading, key checks and the merge under a command line.
#include "app/config.hpp"
#include "fuzz_support.hpp"
#include "util/format.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::put_file(
      "config.toml", std::string_view(reinterpret_cast<const char*>(data), size), fuzz::now_ms());
  const FileConfig cfg = load_config(path);
  for (const std::string& w : cfg.warnings) clean_for_display(w);
  Args args;
  merge_config(cfg, args);
  fuzz::check(!cfg.interval || *cfg.interval > 0, "non-positive interval taken");
  return 0;
}
