// The whole terminal toolkit in one include.
//
// A screen uses it like this:
//
//   if (auto ec = tk::setup_terminal()) { ...report ec... }   // raw mode, alternate screen, mouse, paste
//   tk::Terminal term = tk::Terminal::on_stdout();
//   tk::Input input;                                         // reads the keyboard
//   while (!quit) {
//     if (dirty) if (auto ec = term.draw([&](tk::Buffer& buf) { ...widgets into buf... })) { ... }
//     if (auto ev = input.poll(200)) { ...handle...; while (auto more = input.poll(0)) {...} }
//   }
//   tk::restore_terminal();
//
// Widgets (Block, Paragraph, Table, Sparkline, Scrollbar, Clear) render into the Buffer
// inside a Rect from split()/vsplit()/hsplit(); nothing but Terminal writes to the screen.
#pragma once

#include "ui/tk/buffer.hpp"
#include "ui/tk/event.hpp"
#include "ui/tk/input.hpp"
#include "ui/tk/layout.hpp"
#include "ui/tk/render.hpp"
#include "ui/tk/style.hpp"
#include "ui/tk/terminal.hpp"
#include "ui/tk/text.hpp"
#include "ui/tk/widgets.hpp"
