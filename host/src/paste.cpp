#include "paste.h"

#include <algorithm>
#include <cctype>
#include <thread>

#include "clipboard/clipboard.h"
#include "services/key_sender.h"
#include "ground/log.h"

namespace qb {

std::shared_ptr<const PasteTiming> paste_timing(App& app) {
  if (auto timing = app.state<PasteTiming>()) return timing;
  static const auto real = std::make_shared<const PasteTiming>();
  return real;
}

bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds started, const PasteTiming& timing) {
  auto delay = HIDE_VERIFY_INITIAL_DELAY_MS;
  for (;;) {
    if (timing.now() - started >= HIDE_VERIFY_TIMEOUT_MS) return false;
    timing.sleep(delay);
    if (done()) return true;
    delay = std::min(delay + delay / 2, HIDE_VERIFY_MAX_DELAY_MS);
  }
}

bool wait_until_hidden(const std::function<std::shared_ptr<Window>()>& window, std::chrono::milliseconds started,
                       const HideWaitTexts& texts, const PasteTiming& timing) {
  bool hidden = poll_until(
      [&] {
        auto target = window();
        if (!target) return false;
        auto visible = target->is_visible();
        if (!visible.ok()) {
          log::error(fmt::runtime(texts.query_error), visible.error());
          return false;
        }
        return !*visible;
      },
      started, timing);
  if (hidden) log::info(fmt::runtime(texts.confirmed), (timing.now() - started).count());
  else log::warn(fmt::runtime(texts.timed_out));
  return hidden;
}

PasteTarget wait_for_paste_target(KeySender& sender, std::chrono::milliseconds started, const PasteTiming& timing,
                                  std::uint64_t back) {
  PasteTarget target;
  std::string last_error;
  int asked = 0;
  std::uint64_t asked_while_on = 0;
  // The window manager gave the focus to nobody or to another window: it is asked for the one the
  // user made active last, again where the focus then goes to another client instead.
  auto ask_back = [&](const FocusedWindow& focus) {
    const std::uint64_t on = focus.kind == FocusedWindow::Kind::Other ? focus.client : 0;
    if (asked == kMaxActivationRequests || (asked > 0 && (on == 0 || on == asked_while_on))) return;
    ++asked;
    asked_while_on = on;
    log::info("[NATIVE_PASTE] The focus is on {}: asking the window manager for the window the user made "
              "active last",
              on ? fmt::format("the window of class \"{}\"", focus.window_class) : std::string(focus_kind_name(focus.kind)));
    Status activated = sender.activate(back);
    if (activated.ok()) return;
    log::warn("[NATIVE_PASTE] The window the user made active last cannot have the focus back: {}",
              activated.error());
    back = 0;
  };
  target.reached = poll_until(
      [&] {
        auto focus = sender.focused_window();
        if (!focus.ok()) {
          // Logged once per distinct error, not once per pass.
          if (focus.error() != last_error) log::error("[NATIVE_PASTE] Cannot tell which window has the focus: {}", focus.error());
          last_error = focus.error();
          target.focus = {};
          return false;
        }
        target.focus = std::move(focus).value();
        const bool client = target.focus.kind == FocusedWindow::Kind::Other;
        if (client && (back == 0 || target.focus.client == back)) return true;
        if (back != 0) ask_back(target.focus);
        return false;
      },
      started, timing);
  if (target.reached)
    log::info("[NATIVE_PASTE] The focus is on a window of class \"{}\" after {}ms", target.focus.window_class,
              (timing.now() - started).count());
  else
    log::warn("[NATIVE_PASTE] The focus did not reach {} within {}ms (it is on {}); pasting anyway",
              back ? "the window the user made active last" : "another program's window",
              HIDE_VERIFY_TIMEOUT_MS.count(), focus_kind_name(target.focus.kind));
  return target;
}

namespace {

bool names(const FocusedWindow& target, std::string_view name) {
  for (std::string_view given : {std::string_view(target.instance), std::string_view(target.window_class)}) {
    if (given.size() == name.size() && std::equal(given.begin(), given.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        }))
      return true;
  }
  return false;
}

}  // namespace

bool paste_needs_primary(const FocusedWindow& target, int pid) {
  // Asked in this order: the process is read only where it matters.
  return target.kind != FocusedWindow::Kind::Other || names(target, "gvim") || holds_terminal(pid) != false;
}

Status send_paste_shortcut(App& app, const FocusedWindow& target) {
  auto sender = app.services().key_sender;
  if (!sender) return make_error("No key sender is available to send the paste keystroke");
  // Read once, for the window that takes the keystroke.
  const int pid = target.kind == FocusedWindow::Kind::Other ? sender->process_of(target) : 0;
  const bool needs_primary = paste_needs_primary(target, pid);
  log::info("[NATIVE_PASTE] Sending Shift+Insert to the window of class \"{}\"{}", target.window_class,
            needs_primary ? ", the entry on PRIMARY too"
                          : ", which pastes CLIPBOARD and runs no terminal: PRIMARY is left to the user's selection");
  if (needs_primary) {
    auto clipboard = app.services().clipboard;
    Status primary = clipboard ? clipboard->also_on_primary() : make_error(std::string(clipboard_errors::kUnavailable));
    // The keystroke still goes: PRIMARY may hold what the user meant anyway.
    if (!primary.ok()) log::warn("[NATIVE_PASTE] PRIMARY was not written: {}", primary.error());
  }
  Status sent = sender->send();
  if (!sent.ok()) return sent;
  log::info("[NATIVE_PASTE] Linux paste triggered successfully via {}", sender->name());
  return ok_status();
}

namespace {

// What has the focus now, without a wait; a failed query counts as no window.
FocusedWindow focus_now(App& app) {
  auto sender = app.services().key_sender;
  if (!sender) return {};
  auto focus = sender->focused_window();
  if (focus.ok()) return std::move(focus).value();
  log::error("[NATIVE_PASTE] Cannot tell which window has the focus: {}", focus.error());
  return {};
}

}  // namespace

void give_focus_back(KeySender& sender) {
  Status given = sender.give_focus_back();
  if (!given.ok()) log::warn("[NATIVE_PASTE] The focus cannot go back to the window that had it at the show: {}", given.error());
}

void native_paste_worker(std::shared_ptr<App> app) {
  Status pasted = send_paste_shortcut(*app, focus_now(*app));
  if (!pasted.ok()) log::error("[NATIVE_PASTE] Failed to send paste shortcut: {}", pasted.error());
}

std::uint64_t paste_window_at_pick(App& app) {
  auto sender = app.services().key_sender;
  return sender ? sender->last_active_window() : 0;
}

void hide_and_paste_worker(std::shared_ptr<App> app, std::uint64_t back) {
  auto timing = paste_timing(*app);
  auto started = timing->now();
  if (auto window = app->window("main")) {
    wait_until_hidden([&window] { return window; }, started,
                      {"[HIDE_AND_PASTE] Visibility check timed out after 2000ms, assuming hidden",
                       "[HIDE_AND_PASTE] Error checking visibility: {}",
                       "[HIDE_AND_PASTE] Window confirmed hidden after {}ms"},
                      *timing);
  } else {
    log::error("[HIDE_AND_PASTE] Could not get main window for verification");
  }
  // The paste follows in every case: confirmed, timed out, or no window to ask.
  FocusedWindow target;
  if (auto sender = app->services().key_sender) {
    give_focus_back(*sender);
    target = wait_for_paste_target(*sender, timing->now(), *timing, back).focus;
  }
  log::info("[HIDE_AND_PASTE] Hide verified, focus restored - triggering paste");
  Status pasted = send_paste_shortcut(*app, target);
  if (pasted.ok()) log::info("[HIDE_AND_PASTE] Paste triggered successfully - sequence complete");
  else log::error("[HIDE_AND_PASTE] Paste failed: {}", pasted.error());
}

void hide_app_worker(std::shared_ptr<App> app) {
  auto timing = paste_timing(*app);
  auto started = timing->now();
  wait_until_hidden([&app] { return app->window("main"); }, started,
                    {"[APP_HIDE_BG] Window visibility verification timed out after 2000ms, assuming hidden",
                     "[APP_HIDE_BG] Error checking visibility: {}", "[APP_HIDE_BG] Window confirmed hidden after {}ms"},
                    *timing);
  if (auto sender = app->services().key_sender) give_focus_back(*sender);
  timing->sleep(PASTE_SETTLE_DELAY_MS);
  log::info("[APP_HIDE_BG] Verification complete - emitting window-hidden event");
  Status sent = app->emit("window-hidden", nullptr);
  if (sent.ok()) log::info("[APP_HIDE_BG] window-hidden event emitted successfully");
  else log::error("[APP_HIDE_BG] Failed to emit window-hidden event: {}", sent.error());
}

void spawn_worker(std::function<void()> work) noexcept {
  std::thread(std::move(work)).detach();
}

}  // namespace qb
