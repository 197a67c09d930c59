#pragma once
// Host events to the page: delivered to every listener of the name with its JSON payload; an event
// sent while nobody listens is lost, unless its name is held (a page that was away, ended or given
// up, then takes what it missed). Listening itself is a platform command, so the permission check
// covers it.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ground/result.h"

namespace qb {

class EventLoop;

// Where scripts for the page go (the web view of a window).
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void run_script(const std::string& script) = 0;  // main thread only
};

class EventHub {
 public:
  explicit EventHub(EventLoop& loop) : loop_(loop) {}

  void attach_page(std::string window, PageSink* sink);
  // The page of a window was replaced (reload, first load): its listeners are gone.
  void page_reset(const std::string& window);

  // Main thread: a page listener registered for the event.
  std::uint64_t listen(const std::string& window, const std::string& event);
  void unlisten(const std::string& window, const std::string& event, std::uint64_t id);
  bool has_listener(const std::string& event) const;

  // Events of the name sent while nobody listens wait (the last `most` of them) and go to the next
  // listener that registers, in the order they were sent: from the start, or once a page has listened
  // for it (a page that was away, ended or given up, then takes what it missed).
  enum class HoldFrom { FirstListener, Start };
  void hold_unheard(const std::string& event, std::size_t most, HoldFrom from = HoldFrom::FirstListener);

  // Called whenever a listener for the event registers.
  void on_listen(const std::string& event, std::function<void()> hook);

  // Any thread. Sends the event to every window whose page listens for it.
  Status emit(const std::string& event, const nlohmann::json& payload);

  // The script that hands an event to the page; built by the JSON encoder only.
  static std::string event_script(const std::string& event, std::uint64_t id, const nlohmann::json& payload);

 private:
  void deliver(const std::string& event, const nlohmann::json& payload);

  EventLoop& loop_;
  mutable std::mutex mutex_;
  std::map<std::string, PageSink*> pages_;
  std::map<std::string, std::map<std::string, std::set<std::uint64_t>>> listeners_;  // window -> event -> ids
  std::map<std::string, std::vector<std::function<void()>>> hooks_;
  struct Held {
    std::size_t most = 0;
    bool heard = false;  // a page has listened for it, or held from the start
    std::deque<nlohmann::json> waiting;
  };
  std::map<std::string, Held> held_;
  std::uint64_t next_id_ = 1;
};

}  // namespace qb
