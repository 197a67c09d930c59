#pragma once
// The commands built on the clipboard service: its platform commands and the host commands that move
// a large text in pieces.

#include <cstddef>

#include "bridge/bridge.h"

namespace qb {

class App;

// The most UTF-8 bytes of a clipboard text one answer carries to the page ("read_clipboard_text",
// "read_text_piece"): a longer text waits in a text resource and is read in pieces of at most this
// size, since one answer of 50 MB holds up both the window and the web view for seconds. The page's
// pieces the other way are bounded in UTF-16 units (MAX_SENT_PIECE_UTF16_UNITS in
// src/lib/text-pieces.ts), up to three times this many bytes.
inline constexpr std::size_t kMaxReadPieceUtf8Bytes = 1 << 20;

// Registers the platform commands of the clipboard service ("plugin:clipboard-manager|..."), of image
// resources ("plugin:image|size", "plugin:image|rgba") and "plugin:resources|close".
void attach_clipboard_plugin(App& app);

// The host commands that move a large text in pieces, for the host's command table. The two that use
// the clipboard take their turn among the clipboard service's commands.
void read_clipboard_text(App& app, const Invocation& call, Reply reply);
Answer read_text_piece(App& app, const Invocation& call);
Answer append_text_piece(App& app, const Invocation& call);
void write_clipboard_text(App& app, const Invocation& call, Reply reply);

}  // namespace qb
