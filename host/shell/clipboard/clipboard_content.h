#pragma once
// What a clipboard read hands on: the text and the image, shared and never changed, so that the
// watcher, its kept reads and the page's capture hold one copy between them.

#include <memory>
#include <string>

#include "clipboard/image.h"

namespace qb {

// An image read from the clipboard. Shared and never changed: the same object comes back for as long
// as the clipboard has not changed, so the pixels are neither copied nor compared again.
using ClipboardImage = std::shared_ptr<const RgbaImage>;
// A text read from the clipboard, shared the same way: a text of 50 MB is not copied for each read.
using SharedText = std::shared_ptr<const std::string>;

}  // namespace qb
