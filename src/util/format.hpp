// The short strings shown everywhere: token counts, sizes, durations, dollars, shortened
// texts, sparklines, terminal-safe text, base names and JSON string literals. Their
// thresholds, decimals and suffixes are part of korvo's look, so they are exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// 999 -> "999", 1250 -> "1.2k", 999950 -> "1.0M"; k, M, B, T.
std::string format_tokens(uint64_t n);

// The token count for a table cell of `width` characters: `format_tokens` when that fits,
// else the same count with fewer digits but its unit kept ("268.9k" -> "269k" in 5), else
// scientific notation ("1.8e19" for the largest count), so an absurd count read from a file
// cannot push the columns after it out of line. The unit is never cut off: "268.9" would
// read as a thousandth of the count.
std::string format_tokens_cell(uint64_t n, size_t width);

// Binary units B K M G T P: "0B", "5.0B", "100B", "1.0K".
std::string format_bytes(uint64_t n);

// "59s", "1m05s", "2h07m", "3d4h", "100d", "10y+".
std::string format_duration(uint64_t secs);

// "—" for nothing, "<$0.01", "$1.23", "$123.4", "$1.5k", "$2.0M".
std::string format_cost(double usd);

// Dollars for a table cell of `width` characters: "" for nothing (0, negative, NaN),
// "<$0.01", "$12.34" while cents fit, then whole dollars, then format_cost's short forms.
std::string format_cost_cell(double usd, size_t width);

// At most n code points; a longer text keeps n - 1 of them and gets "…".
std::string fit_width(std::string_view text, size_t n);

// 24 glyphs from " ▁▂▃▄▅▆▇█"; more than 24 values are averaged per column.
std::string sparkline(const std::vector<double>& values, double max);

// Removes control characters, terminal escape sequences, format characters (Unicode
// category Cf: zero-width and direction marks, soft hyphens, tags, ...) and the line and
// paragraph separators; tabs become spaces. Applied to every text that came from a process or a file.
std::string clean_for_display(std::string_view text);

// Last path component; falls back to splitting at '/' and '\' when the last component is
// not an ordinary name.
std::string base_name(std::string_view path);

// Last path component, trailing separators ignored (see path_separators).
std::string project_short(std::string_view project);
// What separates a path's components: "/" and, in a path that begins with a drive letter
// ("C:"), the backslash too. Elsewhere a backslash is an ordinary character of a name.
std::string_view path_separators(std::string_view path);

// A JSON string literal including the quotes.
std::string json_string(std::string_view text);
void append_json_string(std::string& out, std::string_view text);

// The parts joined, with one allocation (and none of the temporaries that chained
// `"text" + std::string` builds, which GCC 12 misreads as overlapping copies at -O3).
std::string concat(std::initializer_list<std::string_view> parts);

// printf-style formatting of a double with a fixed number of decimals (ties to even on the
// exact binary value, as C printf does).
std::string fixed(double x, int decimals);

}  // namespace korvo
