// A tiny full-screen program on the terminal toolkit, for the tests that drive a real
// terminal: it shows the last input event, quits on 'q', throws out of the UI thread on
// 'x', ends by SIGSEGV on 's' and otherwise waits. argv[1], when given, is a file that
// receives its pid once the screen is up.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <variant>

#include "tk/input.hpp"
#include "tk/layout.hpp"
#include "tk/render.hpp"
#include "tk/terminal.hpp"
#include "tk/widgets.hpp"

using namespace korvo::tk;

namespace {

// Turns one input event into the text shown after "last:", so a test driving the terminal can read
// which event the toolkit decoded.
std::string describe(const Event& ev) {
  if (auto* k = std::get_if<KeyEvent>(&ev)) {
    // The list is indexed by the KeyCode value, so it must follow the enum's order.
    static const char* names[] = {"char", "enter", "esc", "backspace", "tab", "backtab",
                                  "left", "right", "up", "down", "home", "end",
                                  "pageup", "pagedown", "insert", "delete", "f"};
    std::string s = std::string("key ") + names[static_cast<int>(k->code)];
    if (k->code == KeyCode::Char) {
      s += " ";
      // ASCII characters print as themselves; any other code point prints as U+ followed by its
      // number in decimal.
      if (k->ch < 0x80) s += static_cast<char>(k->ch);
      else s += "U+" + std::to_string(static_cast<unsigned>(k->ch));
    }
    if (k->code == KeyCode::F) s += std::to_string(k->fn);
    if (k->mods & kCtrl) s += " ctrl";
    if (k->mods & kAlt) s += " alt";
    if (k->mods & kShift) s += " shift";
    return s;
  }
  // The mouse kind prints as its numeric value.
  if (auto* m = std::get_if<MouseEvent>(&ev))
    return "mouse " + std::to_string(static_cast<int>(m->kind)) + " at " + std::to_string(m->column) +
           "," + std::to_string(m->row);
  if (auto* p = std::get_if<PasteEvent>(&ev)) return "paste " + p->text;
  if (auto* r = std::get_if<ResizeEvent>(&ev))
    return "resize " + std::to_string(r->width) + "x" + std::to_string(r->height);
  if (auto* f = std::get_if<FocusEvent>(&ev)) return f->gained ? "focus in" : "focus out";
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (std::error_code ec = setup_terminal()) {
    std::fprintf(stderr, "korvo_tk_demo: %s\n", ec.message().c_str());
    return 2;
  }
  Terminal term = Terminal::on_stdout();
  Input input;
  std::string last = "none";
  bool announced = false;
  for (;;) {
    // The whole screen is redrawn on each pass, with the latest event and the current size.
    std::error_code ec = term.draw([&](Buffer& buf) {
      auto rows = vsplit(buf.area(), {Length(3), Min(0)});
      Block{}.with_title(Line({Span(" tk demo ", Style{}.bold())})).render(rows[0], buf);
      buf.set_string(rows[0].x + 2, rows[0].y + 1, "last: " + last, Style{});
      Paragraph p;
      p.text = Text::raw("q quits, x throws\nsize " + std::to_string(buf.area().width) + "x" +
                         std::to_string(buf.area().height));
      p.render(rows[1], buf);
    });
    // The terminal is restored before the error is written, and the program exits with 2.
    if (ec) {
      restore_terminal();
      std::fprintf(stderr, "korvo_tk_demo: draw: %s\n", ec.message().c_str());
      return 2;
    }
    // The pid file is written once, after the first draw returned without error, so a test that
    // reads it knows the screen is up.
    if (!announced && argc > 1) {
      if (FILE* f = std::fopen(argv[1], "w")) {
        std::fprintf(f, "%d\n", static_cast<int>(getpid()));
        std::fclose(f);
      }
      announced = true;
    }
    // Waits up to 200 ms; with no event the loop goes round again and redraws, which picks up a
    // new size.
    auto ev = input.poll(200);
    if (!ev) continue;
    if (auto* k = std::get_if<KeyEvent>(&*ev)) {
      if (k->is_char('q')) break;
      // The exception leaves main without reaching restore_terminal.
      if (k->is_char('x')) throw std::runtime_error("demo failure on the UI thread");
      if (k->is_char('s')) raise(SIGSEGV);
    }
    // Any other event, including other keys, becomes the "last:" text on the next draw.
    last = describe(*ev);
  }
  // Only the 'q' key reaches here; the terminal is restored before the exit line is printed.
  restore_terminal();
  std::puts("demo: normal exit");
  return 0;
}
