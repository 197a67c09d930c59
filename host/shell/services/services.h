#pragma once
// The platform services a backend provides. Each is an interface of its own header; a backend fills
// what it has, and a missing service is an empty pointer that callers treat as a failure.

#include <memory>

namespace qb {

class Tray;
class HotKeys;
class DeepLinks;
class WindowStateStore;
class SingleInstance;
class Dialogs;
class Notifier;
class UrlOpener;
class Clipboard;
class KeySender;

struct Services {
  std::shared_ptr<SingleInstance> single_instance;
  std::shared_ptr<Tray> tray;
  std::shared_ptr<HotKeys> hot_keys;
  std::shared_ptr<DeepLinks> deep_links;
  std::shared_ptr<WindowStateStore> window_state;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Notifier> notifications;
  std::shared_ptr<UrlOpener> opener;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<KeySender> key_sender;
};

}  // namespace qb
