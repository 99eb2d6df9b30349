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

#include "tk/buffer.hpp"
#include "tk/event.hpp"
#include "tk/input.hpp"
#include "tk/layout.hpp"
#include "tk/render.hpp"
#include "tk/style.hpp"
#include "tk/terminal.hpp"
#include "tk/text.hpp"
#include "tk/widgets.hpp"
