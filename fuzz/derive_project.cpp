// `derive_project` on a working directory, executable, command line and label cut from the
// input; the result must already be clean for display.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "sampling/proc_sampler.hpp"
#include "util/format.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string cwd = in.ConsumeRandomLengthString(256);
  const std::string exe = in.ConsumeRandomLengthString(256);
  const std::string label = in.ConsumeRandomLengthString(32);
  const std::string cmdline = in.ConsumeRemainingBytesAsString();
  const std::string project = derive_project(cwd, exe, cmdline, label);
  fuzz::check(clean_for_display(project) == project, "project not clean for display");
  return 0;
}
