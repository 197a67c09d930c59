#pragma once
// The handlers through which the platform services reach the host after start-up.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "services/hot_keys.h"
#include "services/single_instance.h"
#include "toggle.h"

namespace qb {

inline constexpr std::chrono::milliseconds SHORTCUT_DEBOUNCE_MS{200};

// LAST_SHORTCUT_TRIGGER: when the hot-key handler last accepted a trigger, on the monotonic clock (a
// wall clock set back would leave the key dead). It starts as "never triggered", so the first trigger
// after start is always accepted.
class LastShortcutTrigger {
 public:
  struct Decision {
    bool accepted;
    std::chrono::milliseconds elapsed;  // since the last accepted trigger; 0 when there was none
  };

  explicit LastShortcutTrigger(MonotonicClock clock = monotonic_now) : clock_(std::move(clock)) {}

  // Checks and stores under one lock, so that two triggers at the same time cannot both pass. An
  // ignored trigger leaves the stored time as it is. `at` is the trigger's own time (else the clock's
  // now); a time before the stored one (a wrapped event clock) is no rapid trigger.
  Decision check_and_store(std::optional<std::chrono::milliseconds> at = {});

 private:
  MonotonicClock clock_;
  std::mutex mutex_;
  std::optional<std::chrono::milliseconds> last_;
};

// The application's record, created on first use; a test registers its own (with its clock) first.
std::shared_ptr<LastShortcutTrigger> last_shortcut_trigger(App& app);

// Answers the later start: taken (with a note when some of its links were left out) or refused.
StartAnswer handle_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);
// Acts on key press only: a release is no trigger.
// `pressed_at`: the key event's own time, when known; the rapid-trigger rule then measures between presses.
void handle_global_shortcut(App& app, const std::string& shortcut, ShortcutState state,
                            std::optional<std::chrono::milliseconds> pressed_at = {});
void handle_tray_menu_event(App& app, const std::string& id);
// A request of the session or the user to end the process (SIGTERM, SIGINT, SIGHUP): ends it as the
// tray's Quit does, with exit code 0.
void handle_termination_signal(App& app, const std::string& signal);
void handle_open_url(App& app, const std::string& payload);
// Focus, size and close of a window reach the page; the end of its page process is logged and kept
// for the next page (page_ends.h).
void handle_window_event(App& app, const WindowEvent& event);

// Sends one deep link to the page, held until the page listens; any thread.
void deliver_deep_link(App& app, const std::string& url, const char* failure_line);
// The links as they may appear in the log: never a query or a fragment (they carry tokens).
std::string describe_links(const std::vector<std::string>& urls);

}  // namespace qb
