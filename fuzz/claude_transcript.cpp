// The Claude transcript reader over several passes. The input's first byte says what
// happens between passes; the rest is cut at NUL bytes into pieces, each of which is
// appended, written over the file in place, or put in place as a new file before a pass
// (NUL never occurs in a transcript's text, so seeds are plain transcripts). The parsed
// state carries over lines and passes, as it does for a session that runs for days.
#include <sys/stat.h>

#include <cstdio>

#include "fuzz_support.hpp"
#include "sessions/transcript.hpp"

using namespace korvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint64_t now = fuzz::now_ms();
  const std::string path = fuzz::scratch() + "/t.jsonl";
  std::remove(path.c_str());
  TranscriptCacheLock lock;
  lock.prune({});
  std::string content;
  uint64_t mtime = 1;
  for (int pass = 0; pass < 6; ++pass) {
    const size_t cut = rest.find('\0');
    const std::string_view piece = rest.substr(0, cut);
    // Two bits per pass: 0 append, 1 rewrite in place, 2 new file, 3 unchanged (never for
    // the first pass, which creates the file).
    int how = (control >> ((pass % 4) * 2)) & 3;
    if (pass == 0 && how == 3) how = 0;
    if (how == 0) {
      content += piece;
    } else if (how != 3) {
      content = piece;
    }
    if (how == 2) {
      const std::string tmp = fuzz::put_file("t.tmp", content, now);
      std::rename(tmp.c_str(), path.c_str());
    } else if (how != 3) {
      fuzz::put_file("t.jsonl", content, now);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fuzz::fail("scratch transcript vanished");
    if (how != 3) mtime += 1000;
    // A pass now and then with a budget too small to read everything.
    uint64_t budget = (control >> pass) & 1 ? 64 + 7 * pass : kTranscriptPassBudget;
    const TranscriptDigest d = lock.parse(path, mtime, static_cast<uint64_t>(st.st_size), st.st_ino, budget);
    fuzz::check(d.recent_activity.size() <= kTranscriptActivityCap, "activity over its cap");
    fuzz::check(d.in_flight_subagents.size() <= d.in_flight_tasks, "more labels than tasks");
    fuzz::check(d.tokens_input >= d.tokens_cache_read && d.tokens_input >= d.tokens_cache_write,
                "input total below one of its parts");
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return 0;
}
