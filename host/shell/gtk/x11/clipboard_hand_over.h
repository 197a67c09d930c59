#pragma once
// The hand-over of the clipboard's content to a clipboard manager as the program ends: a request of
// our own in place of gtk_clipboard_store's fixed ten seconds, whose wait follows the manager's signs
// of progress (hand_over_wait.h).

#include <gtk/gtk.h>

#include "clipboard/hand_over_wait.h"

namespace qb::gtk {

// Main thread. When a clipboard manager runs on the display, asks it to take our content of the
// CLIPBOARD selection (an image as PNG only, else the text targets) and serves its requests until it
// is done, stalls or the cap passes; logs which. Without a manager it logs that the clipboard empties.
void hand_over_to_manager(GdkDisplay* display, bool image, const hand_over::Bounds& bounds);

}  // namespace qb::gtk
