// The diffing renderer: exact bytes for small changes, nothing for an unchanged frame,
// a full redraw after a resize or a failed write.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <system_error>

#include "tk/render.hpp"
#include "tk/terminal.hpp"

namespace korvo::tk {
namespace {

// Each case diffs a blank 6×3 buffer against a changed copy. Cursor moves use 1-based row;column,
// so cell (3,1) becomes "\x1b[2;4H". A run of changed cells needs only one move. A styled run ends
// with "\x1b[0m", and plain text is written with no style codes.
TEST(TkRenderDiff, WritesOnlyWhatChanged) {
  struct Case {
    const char* name;
    // Captureless lambdas in the table convert to this function pointer.
    void (*change)(Buffer&);
    std::string bytes;
  };
  const Case cases[] = {
      {"unchanged frame", [](Buffer&) {}, ""},
      {"one plain cell", [](Buffer& b) { b.set_string(3, 1, "x", Style{}); }, "\x1b[2;4Hx"},
      {"adjacent cells share one cursor move", [](Buffer& b) { b.set_string(3, 1, "xy", Style{}); },
       "\x1b[2;4Hxy"},
      {"a gap needs a second move", [](Buffer& b) {
         b.set_string(0, 0, "a", Style{});
         b.set_string(2, 0, "b", Style{});
       },
       "\x1b[1;1Ha\x1b[1;3Hb"},
      {"styled cell then reset", [](Buffer& b) { b.set_string(0, 2, "x", Style{}.foreground(Color::rgb(1, 2, 3)).bold()); },
       "\x1b[3;1H\x1b[1m\x1b[38;2;1;2;3mx\x1b[0m"},
      {"style repeated only once", [](Buffer& b) { b.set_string(0, 0, "ab", bg(kDarkGray)); },
       "\x1b[1;1H\x1b[100mab\x1b[0m"},
      {"bold off keeps dim", [](Buffer& b) {
         // The next cell is dim only. The expected bytes use SGR 22, which ends bold and dim
         // together, so dim has to be set again with "\x1b[2m".
         b.set_string(0, 0, "a", Style{}.bold().dim());
         b.set_string(1, 0, "b", Style{}.dim());
       },
       "\x1b[1;1H\x1b[1m\x1b[2ma\x1b[22m\x1b[2mb\x1b[0m"},
      {"wide grapheme advances the cursor by two", [](Buffer& b) { b.set_string(0, 0, "界x", Style{}); },
       "\x1b[1;1H界x"},
      {"a cluster is followed by an explicit move", [](Buffer& b) { b.set_string(0, 0, "e\xCC\x81x", Style{}); },
       "\x1b[1;1He\xCC\x81\x1b[1;2Hx"},
  };
  for (const auto& c : cases) {
    Buffer prev(Rect{0, 0, 6, 3});
    Buffer next(Rect{0, 0, 6, 3});
    c.change(next);
    std::string out;
    render_diff(prev, next, out);
    EXPECT_EQ(out, c.bytes) << c.name;
  }
}

// Writing 'a' over the left half of 界 blanks its right half. The diff must send that blank as
// well, or the right half of the old 界 would stay on screen.
TEST(TkRenderDiff, ReplacingAWideGraphemeRedrawsBothCells) {
  Buffer prev(Rect{0, 0, 4, 1});
  prev.set_string(0, 0, "界", Style{});
  Buffer next = prev;
  next.set_string(0, 0, "a", Style{});  // the right half becomes a blank that must be written
  std::string out;
  render_diff(prev, next, out);
  EXPECT_EQ(out, "\x1b[1;1Ha ");
}

// A fake terminal that reports `size` and records writes. Each write call adds one to `writes`,
// then either fails with io_error or appends the bytes.
struct Capture {
  std::string bytes;
  int writes = 0;
  bool fail = false;
  std::optional<Size> size = Size{8, 3};
  // Both callbacks capture this, so the Capture must outlive the Terminal built from them.
  Terminal terminal() {
    return Terminal([this] { return size; },
                    [this](std::string_view d) -> std::error_code {
                      ++writes;
                      if (fail) return std::make_error_code(std::errc::io_error);
                      bytes.append(d);
                      return {};
                    });
  }
};

// Frame "ho" after "hi" changes only column 1, hence "\x1b[1;2Ho". After a change of size, the
// expected bytes clear and draw everything again, without the cursor-hiding code.
TEST(TkTerminal, FramesWriteTheirDifferenceOnce) {
  Capture cap;
  Terminal t = cap.terminal();
  auto frame = [](const std::string& s) { return [s](Buffer& b) { b.set_string(0, 0, s, Style{}); }; };

  ASSERT_FALSE(t.draw(frame("hi")));
  EXPECT_EQ(cap.bytes, "\x1b[0m\x1b[2J\x1b[1;1Hhi\x1b[?25l") << "first frame clears, draws, hides the cursor";
  EXPECT_EQ(cap.writes, 1);

  cap.bytes.clear();
  ASSERT_FALSE(t.draw(frame("hi")));
  EXPECT_EQ(cap.bytes, "");
  EXPECT_EQ(cap.writes, 1) << "an unchanged frame writes nothing at all";
  EXPECT_EQ(t.last_frame_bytes(), 0u);

  ASSERT_FALSE(t.draw(frame("ho")));
  EXPECT_EQ(cap.bytes, "\x1b[1;2Ho");

  cap.bytes.clear();
  cap.size = Size{10, 2};
  ASSERT_FALSE(t.draw(frame("ho")));
  EXPECT_EQ(cap.bytes, "\x1b[0m\x1b[2J\x1b[1;1Hho") << "a resize redraws everything";
  EXPECT_EQ(t.size(), (Size{10, 2}));
}

// A failed write leaves the screen unknown, so the next frame is sent whole, with clear and cursor
// hide, even though its content matches the frame that failed.
TEST(TkTerminal, FailedWriteIsReturnedAndTheNextFrameIsWhole) {
  Capture cap;
  Terminal t = cap.terminal();
  ASSERT_FALSE(t.draw([](Buffer& b) { b.set_string(0, 0, "a", Style{}); }));
  cap.fail = true;
  std::error_code ec = t.draw([](Buffer& b) { b.set_string(0, 0, "b", Style{}); });
  EXPECT_EQ(ec, std::errc::io_error);
  cap.fail = false;
  cap.bytes.clear();
  ASSERT_FALSE(t.draw([](Buffer& b) { b.set_string(0, 0, "b", Style{}); }));
  EXPECT_EQ(cap.bytes, "\x1b[0m\x1b[2J\x1b[1;1Hb\x1b[?25l");
}

}  // namespace
}  // namespace korvo::tk

namespace korvo::tk {
namespace {

// The expected output is the OSC 52 string "\x1b]52;c;", then standard padded base64, then BEL.
// Empty text gives an empty payload. One byte gives two characters plus "==". The three-byte case
// includes a NUL, which is kept.
TEST(TkClipboard, Osc52WithPaddedBase64) {
  struct Case {
    std::string text, b64;
  };
  const Case cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
                        {"agent=claude pid=42", "YWdlbnQ9Y2xhdWRlIHBpZD00Mg=="},
                        {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& c : cases) EXPECT_EQ(clipboard_sequence(c.text), "\x1b]52;c;" + c.b64 + "\a") << c.text;
}

}  // namespace
}  // namespace korvo::tk
