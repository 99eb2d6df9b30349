// The input decoder fed byte strings, whole and split across reads, and the poller on a
// real pipe.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tk/input.hpp"

namespace korvo::tk {
namespace {

using Events = std::vector<Event>;

// Builds an expected mouse event; modifiers default to none.
MouseEvent mouse(MouseKind k, MouseButton b, uint16_t col, uint16_t row, uint8_t mods = kModNone) {
  return MouseEvent{k, b, col, row, mods};
}

// Feeds the bytes either all at once or one byte per feed, draining next() after every feed, then
// drains next(true). Running every case both ways checks that the decoded events do not depend on
// where reads happen to split.
Events decode(const std::string& bytes, bool split) {
  InputDecoder d;
  Events out;
  if (split) {
    for (char c : bytes) {
      d.feed(std::string_view(&c, 1));
      while (auto e = d.next()) out.push_back(*e);
    }
  } else {
    d.feed(bytes);
    while (auto e = d.next()) out.push_back(*e);
  }
  while (auto e = d.next(true)) out.push_back(*e);  // what a timeout would resolve
  return out;
}

// Each case holds the bytes and the events expected from them, after the timeout has resolved
// anything held back.
struct Case {
  const char* name;
  std::string bytes;
  Events events;
};

// Mouse positions are 1-based on the wire and 0-based in events: "\x1b[<0;10;5M" becomes column 9,
// row 4. X10 reports add 32 to each byte, so "a\"#" gives 65 (wheel down), column 1 and row 2.
// Inside a bracketed paste, escape sequences stay as text. Keys arriving right after a paste's end
// are dropped, and so is a stray end marker, but a mouse report is still delivered. A control byte
// ends a broken sequence, which is discarded, and the byte itself is still decoded.
const Case kCases[] = {
    {"letter", "a", {chr('a')}},
    {"utf-8", "é界😀", {chr(U'é'), chr(U'界'), chr(U'😀')}},
    {"enter", "\r", {key(KeyCode::Enter)}},
    {"backspace", "\x7f", {key(KeyCode::Backspace)}},
    {"tab and backtab", "\t\x1b[Z", {key(KeyCode::Tab), key(KeyCode::BackTab, kShift)}},
    {"ctrl letters", "\x03\x15\x17", {chr('c', kCtrl), chr('u', kCtrl), chr('w', kCtrl)}},
    {"alt key", "\x1bx", {chr('x', kAlt)}},
    {"lone esc", "\x1b", {key(KeyCode::Esc)}},
    {"esc esc", "\x1b\x1b", {key(KeyCode::Esc), key(KeyCode::Esc)}},
    {"arrows csi and ss3", "\x1b[A\x1b[B\x1bOC\x1bOD",
     {key(KeyCode::Up), key(KeyCode::Down), key(KeyCode::Right), key(KeyCode::Left)}},
    {"ctrl right", "\x1b[1;5C", {key(KeyCode::Right, kCtrl)}},
    {"home end both forms", "\x1b[H\x1b[F\x1b[1~\x1b[4~",
     {key(KeyCode::Home), key(KeyCode::End), key(KeyCode::Home), key(KeyCode::End)}},
    {"paging, insert, delete", "\x1b[5~\x1b[6~\x1b[2~\x1b[3;2~",
     {key(KeyCode::PageUp), key(KeyCode::PageDown), key(KeyCode::Insert), key(KeyCode::Delete, kShift)}},
    {"function keys", "\x1bOP\x1b[15~\x1b[24~\x1b[1;3Q", {fkey(1), fkey(5), fkey(12), fkey(2, kAlt)}},
    {"modifier digit after O", "\x1bO2P\x1bO5A", {fkey(1, kShift), key(KeyCode::Up, kCtrl)}},
    {"alt-O then a digit, nothing more", "\x1bO2", {chr('O', kAlt), chr('2')}},
    {"sgr press and release", "\x1b[<0;10;5M\x1b[<0;10;5m",
     {mouse(MouseKind::Down, MouseButton::Left, 9, 4), mouse(MouseKind::Up, MouseButton::Left, 9, 4)}},
    {"sgr drag, move, wheel", "\x1b[<32;3;4M\x1b[<35;3;4M\x1b[<64;1;1M\x1b[<65;200;300M",
     {mouse(MouseKind::Drag, MouseButton::Left, 2, 3), mouse(MouseKind::Moved, MouseButton::None, 2, 3),
      mouse(MouseKind::ScrollUp, MouseButton::None, 0, 0), mouse(MouseKind::ScrollDown, MouseButton::None, 199, 299)}},
    {"sgr modifiers and right button", "\x1b[<18;2;2M", {mouse(MouseKind::Down, MouseButton::Right, 1, 1, kCtrl)}},
    {"urxvt press and release", "\x1b[32;10;5M\x1b[35;10;5M",
     {mouse(MouseKind::Down, MouseButton::Left, 9, 4), mouse(MouseKind::Up, MouseButton::None, 9, 4)}},
    {"x10 press and wheel", "\x1b[M !!\x1b[Ma\"#",
     {mouse(MouseKind::Down, MouseButton::Left, 0, 0), mouse(MouseKind::ScrollDown, MouseButton::None, 1, 2)}},
    {"bracketed paste is one event, escapes inside kept", "\x1b[200~ab\x1b[Ac\r\x1b[201~",
     {PasteEvent{"ab\x1b[Ac\r"}}},
    {"what comes with a paste's end never acts as keys, a mouse report still does",
     "\x1b[200~text\x1b[201~Ky\x1b[A\x1b[<0;1;1M\x1b[201~",
     {PasteEvent{"text"}, mouse(MouseKind::Down, MouseButton::Left, 0, 0)}},
    {"a second paste right after the first", "\x1b[200~a\x1b[201~q\x1b[200~b\x1b[201~",
     {PasteEvent{"a"}, PasteEvent{"b"}}},
    {"focus", "\x1b[I\x1b[O", {FocusEvent{true}, FocusEvent{false}}},
    {"unknown sequences are dropped", "\x1b[99;99X\x1b[?1;2cq", {chr('q')}},
    {"invalid utf-8 is dropped", "\xff" "a\xc3", {chr('a')}},
    {"broken sequence gives way to the next key", "\x1b[1\x05", {chr('e', kCtrl)}},
    {"overlong sequence is dropped whole", "\x1b[" + std::string(100, '1') + "Ab", {chr('b')}},
};

// Whole input: the bytes are fed in a single call.
TEST(TkInputDecoder, BytesBecomeEvents) {
  for (const auto& c : kCases) EXPECT_EQ(decode(c.bytes, false), c.events) << c.name;
}

// The same table is fed byte by byte, so each sequence is completed across many feeds.
TEST(TkInputDecoder, SameEventsWhenSplitAcrossReads) {
  for (const auto& c : kCases) EXPECT_EQ(decode(c.bytes, true), c.events) << c.name;
}

// While the buffered bytes could still grow into a longer sequence, next() returns nothing.
// pending() tells the caller that it must wait for the timeout before calling next(true).
TEST(TkInputDecoder, EscWaitsForTheTimeoutOnly) {
  InputDecoder d;
  d.feed("\x1b");
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.pending());
  d.feed("[");
  EXPECT_FALSE(d.next());
  d.feed("A");
  EXPECT_EQ(d.next(), Event(key(KeyCode::Up)));
  EXPECT_FALSE(d.pending());

  // "\x1b[" could begin a CSI sequence, so it is held back. Only a timeout turns it into Alt-[.
  d.feed("\x1b[");  // no more bytes came: Alt-[
  EXPECT_FALSE(d.next());
  EXPECT_EQ(d.next(true), Event(chr('[', kAlt)));
}

// Twenty 64 KiB chunks, 1,310,720 bytes in all, are fed inside one paste. A timeout never cuts a
// paste short. The end marker is found even when it is split into "\x1b[20" and "1~". The
// delivered text is capped at kMaxPaste, and the stray \xff after the end does not change the
// paste event.
TEST(TkInputDecoder, PasteIsBoundedAndWaitsForItsEnd) {
  InputDecoder d;
  d.feed("\x1b[200~");
  std::string chunk(64 * 1024, 'p');
  for (int i = 0; i < 20; ++i) {
    d.feed(chunk);
    EXPECT_FALSE(d.next(true)) << "a paste is not cut by a timeout";
  }
  d.feed("\x1b[20");
  EXPECT_FALSE(d.next(true));
  d.feed("1~\xff");
  auto e = d.next();
  ASSERT_TRUE(e);
  const auto& p = std::get<PasteEvent>(*e);
  EXPECT_EQ(p.text.size(), InputDecoder::kMaxPaste);
}

// Bytes that arrive right after a paste, without a pause, count as its tail. next() drops "Ky" but
// keeps pending() true. next(true) then ends that state, and the next byte, 'q', decodes as a key.
TEST(TkInputDecoder, KeysCountAgainOnceTheInputIsQuietAfterAPaste) {
  InputDecoder d;
  d.feed("\x1b[200~text\x1b[201~");
  EXPECT_EQ(d.next(), Event(PasteEvent{"text"}));
  d.feed("Ky");  // the next read, with no pause: still the paste's tail
  EXPECT_FALSE(d.next());
  EXPECT_TRUE(d.pending()) << "the poller must wait for quiet before keys count";
  EXPECT_FALSE(d.next(true));
  EXPECT_FALSE(d.pending());
  d.feed("q");
  EXPECT_EQ(d.next(), Event(chr('q')));
}

// The Esc timeout is 30 ms, but a paste start with no end waits for Input::kPasteTimeout. Only
// then is the text delivered as a paste, with 50 ms of slack for timing. Afterwards the input is
// back to normal key decoding.
TEST(TkInput, PasteWithoutItsEndGivesTheKeysBack) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Input in(fds[0], std::chrono::milliseconds(30));
  ASSERT_EQ(write(fds[1], "\x1b[200~lost", 10), 10);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(in.poll(10000), Event(PasteEvent{"lost"}));
  EXPECT_GE(std::chrono::steady_clock::now() - started, Input::kPasteTimeout - std::chrono::milliseconds(50));
  ASSERT_EQ(write(fds[1], "q", 1), 1);
  EXPECT_EQ(in.poll(1000), Event(chr('q')));
  close(fds[1]);
  close(fds[0]);
}

// poll(ms) returns an empty result when no event is ready in time. The Esc timeout here is 300 ms:
// poll(0) cannot resolve the half sequence, while a lone Esc resolves within poll(5000).
TEST(TkInput, PollsARealDescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Input in(fds[0], std::chrono::milliseconds(300));
  EXPECT_FALSE(in.poll(20)) << "nothing written yet";

  ASSERT_EQ(write(fds[1], "\x1b[", 2), 2);
  EXPECT_FALSE(in.poll(0)) << "half a sequence, well inside the Esc timeout";
  ASSERT_EQ(write(fds[1], "A", 1), 1);
  EXPECT_EQ(in.poll(1000), Event(key(KeyCode::Up)));

  ASSERT_EQ(write(fds[1], "\x1b", 1), 1);
  EXPECT_EQ(in.poll(5000), Event(key(KeyCode::Esc))) << "a lone Esc resolves after the timeout";

  // A SIGWINCH raised in this process comes back from poll as a ResizeEvent.
  raise(SIGWINCH);
  auto r = in.poll(1000);
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::holds_alternative<ResizeEvent>(*r));

  close(fds[1]);  // end of input: polls time out instead of spinning or failing
  EXPECT_FALSE(in.poll(10));
  EXPECT_FALSE(in.poll(10));
  close(fds[0]);
}

}  // namespace
}  // namespace korvo::tk
