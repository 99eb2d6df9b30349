// Small file-system helpers shared by the readers and the start-up code: paths, listings,
// modification times and bounded reads.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

// Modification time in ms since the epoch; 0 for times before the epoch.
uint64_t mtime_ms_of(const struct stat& st);

// What tells a file's content apart between two looks at it: which file it is (device and
// inode), its size and its modification time to the nanosecond. Readers keep what they
// distilled from a file while its stamp stays the same.
struct FileStamp {
  uint64_t dev = 0, ino = 0, size = 0, mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
  bool same_file(const FileStamp& o) const { return dev == o.dev && ino == o.ino; }
};
FileStamp stamp_of(const struct stat& st);

// File systems stamp times in clock ticks, so a file or directory changed in the tick of a
// look at it can change again without its stamp changing. What a look found is trusted
// only when the look (`looked_at_ns`, from wall_clock_ns) came a second after the change.
bool stamp_settled(const FileStamp& s, uint64_t looked_at_ns);
uint64_t wall_clock_ns();

// `dir` + "/" + `name`, without doubling a trailing slash of `dir`.
std::string join_path(std::string_view dir, std::string_view name);

// Canonical form of `path` (links and relative parts resolved), else `path` itself.
std::string canonical_or_self(const std::string& path);

// Entry names of a directory in listing order, "." and ".." excluded; empty when it cannot
// be listed.
std::vector<std::string> list_dir(const std::string& dir);

// The same with what the listing tells of each entry's kind, without a status call. Both
// flags are false for a link, for other kinds, and when the file system does not say.
struct DirEntry {
  std::string name;
  bool is_dir = false;
  bool is_regular = false;
};
std::vector<DirEntry> list_dir_entries(const std::string& dir);

// Bounded reads of regular files. The file is opened without blocking and anything that is
// not a regular file reads as "", so a FIFO in a file's place can never stall a pass.
// read_prefix: up to `max` bytes from the start. read_tail: the last `max` bytes.
// read_tail_lines: like read_tail, but a partial first line is dropped so that only whole
// lines remain.
std::string read_prefix(const std::string& path, size_t max);
// The bytes [from, to) of a regular file (fewer when it ends sooner).
std::string read_range(const std::string& path, uint64_t from, uint64_t to);
std::string read_tail(const std::string& path, size_t max);
// With `begin`, read_tail_lines also gives the file offset where the returned text starts.
std::string read_tail_lines(const std::string& path, size_t max, uint64_t* begin = nullptr);

// Calls `fn` on each line (without its newline) of the byte range [from, to) of a regular
// file, last line first, until `fn` returns true; `from` and `to` must be line starts.
// Returns whether `fn` returned true. Reads backwards in 1 MiB steps, so a wanted line near
// `to` costs little however long the file is; a line over 8 MiB ends the search.
bool find_line_backward(const std::string& path, uint64_t from, uint64_t to,
                        const std::function<bool(std::string_view)>& fn);

// The first line of a file without its newline, read in 64 KiB steps so a short line costs
// a short read; `complete` is false when no newline came within `max` bytes (the line is
// longer, or still being written) and `line` then holds what was read.
struct FirstLine {
  std::string line;
  bool complete = false;
};
FirstLine read_first_line(const std::string& path, size_t max);

// A whole regular file of at most `cap` bytes. It is opened without blocking and anything
// else is refused (`not_regular`): a FIFO named as a configuration or price file would
// otherwise stall start-up until someone writes to it. A directory reads as `failed` with
// EISDIR in `err`; on other failures `err` carries errno.
enum class ReadStatus { ok, failed, not_regular, too_large };
ReadStatus read_whole_capped(const std::string& path, size_t cap, std::string& out, int& err);

// Files opened by the reads above, and directories listed by list_dir and list_dir_entries,
// since the process started: for tests and benchmarks that check what a pass over
// unchanged files leaves alone.
uint64_t files_opened_for_reading();
uint64_t directories_listed();

}  // namespace korvo
