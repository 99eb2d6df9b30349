// The /proc text parsers on the same input: a process's stat line, the system's stat file,
// meminfo, a process's io file, fdinfo flags, fd targets and parent directories, and the
// TCP tables, the last also fed in pieces cut where the input says (the count must not
// depend on where the reads were cut).
#include "fuzz_support.hpp"
#include "sampling/proc_parse.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto st = proc::parse_stat(text)) fuzz::check(st->state.size() <= 4, "state of several characters");
  proc::stat_jiffies_total(text);
  proc::stat_cpu_count(text);
  proc::stat_boot_time(text);
  proc::parse_meminfo(text);
  proc::parse_io(text);
  proc::fdinfo_flags(text);
  proc::ignored_fd_target(text);
  if (auto parent = proc::parent_dir(text)) fuzz::check(parent->size() < text.size(), "parent not shorter");

  const uint32_t whole = proc::count_established(text);
  proc::EstablishedCounter counter;
  size_t at = 0;
  for (size_t i = 0; at < text.size(); ++i) {
    const size_t piece = 1 + (size ? data[i % size] % 97 : 0);
    counter.feed(text.substr(at, piece));
    at += piece;
  }
  fuzz::check(counter.finish() == whole, "chunked count differs from the whole count");
  return 0;
}
