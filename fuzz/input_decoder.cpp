// The terminal input decoder on bytes split across reads where the input says, drained after
// every read and finally with the lone-Esc timeout. It must always make progress, and a
// paste must come out as valid UTF-8 within its cap.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.hpp"
#include "tk/input.hpp"
#include "util/utf8.hpp"

using namespace korvo;

namespace {

void drain(tk::InputDecoder& d, bool final, size_t bound) {
  size_t events = 0;
  while (auto e = d.next(final)) {
    if (const auto* paste = std::get_if<tk::PasteEvent>(&*e)) {
      fuzz::check(is_valid_utf8(paste->text), "paste not valid UTF-8");
      fuzz::check(paste->text.size() <= tk::InputDecoder::kMaxPaste, "paste over its cap");
    }
    if (++events > bound) fuzz::fail("decoder produces events without consuming bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  tk::InputDecoder d;
  while (in.remaining_bytes() > 0) {
    const std::string chunk = in.ConsumeRandomLengthString(64);
    d.feed(chunk);
    drain(d, false, 2 * chunk.size() + 8);
    if (in.ConsumeBool()) drain(d, true, size + 8);
  }
  drain(d, true, size + 8);
  return 0;
}
