// The display cleaner: whatever goes in, what comes out is valid UTF-8 without a control
// character (C0, DEL, C1), a format character (Cf) or a line or paragraph separator, and
// cleaning it again changes nothing.
#include <utf8proc.h>

#include "fuzz_support.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string out = clean_for_display(std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::check(is_valid_utf8(out), "output not valid UTF-8");
  for (size_t i = 0; i < out.size();) {
    const char32_t c = decode_utf8(out, i);
    fuzz::check(c >= 0x20 && !(c >= 0x7F && c <= 0x9F), "control character kept");
    const auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    fuzz::check(cat != UTF8PROC_CATEGORY_CF && cat != UTF8PROC_CATEGORY_ZL &&
                    cat != UTF8PROC_CATEGORY_ZP,
                "format character or separator kept");
  }
  fuzz::check(clean_for_display(out) == out, "cleaning twice changes the text");
  return 0;
}
