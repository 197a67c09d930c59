#include "bridge/event_hub.h"

#include "ground/event_loop.h"

namespace qb {

void EventHub::attach_page(std::string window, PageSink* sink) {
  std::lock_guard lock(mutex_);
  pages_[std::move(window)] = sink;
}

void EventHub::page_reset(const std::string& window) {
  std::lock_guard lock(mutex_);
  listeners_.erase(window);
}

std::uint64_t EventHub::listen(const std::string& window, const std::string& event) {
  std::vector<std::function<void()>> hooks;
  std::deque<nlohmann::json> missed;
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    listeners_[window][event].insert(id);
    auto it = hooks_.find(event);
    if (it != hooks_.end()) hooks = it->second;
    auto held = held_.find(event);
    if (held != held_.end()) {
      held->second.heard = true;
      missed.swap(held->second.waiting);
    }
  }
  for (auto& hook : hooks) hook();
  for (const auto& payload : missed) deliver(event, payload);
  return id;
}

void EventHub::unlisten(const std::string& window, const std::string& event, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto w = listeners_.find(window);
  if (w == listeners_.end()) return;
  auto e = w->second.find(event);
  if (e == w->second.end()) return;
  e->second.erase(id);
  if (e->second.empty()) w->second.erase(e);
}

bool EventHub::has_listener(const std::string& event) const {
  std::lock_guard lock(mutex_);
  for (const auto& [window, events] : listeners_) {
    auto it = events.find(event);
    if (it != events.end() && !it->second.empty()) return true;
  }
  return false;
}

void EventHub::hold_unheard(const std::string& event, std::size_t most, HoldFrom from) {
  std::lock_guard lock(mutex_);
  Held& held = held_[event];
  held.most = most;
  held.heard = held.heard || from == HoldFrom::Start;
}

void EventHub::on_listen(const std::string& event, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hooks_[event].push_back(std::move(hook));
}

std::string EventHub::event_script(const std::string& event, std::uint64_t id, const nlohmann::json& payload) {
  nlohmann::json message = {{"event", event}, {"id", id}, {"payload", payload}};
  // ensure_ascii keeps line separators and other odd characters out of the script text.
  return "window.__QUILLBOX_HOST__&&window.__QUILLBOX_HOST__.__deliver(" +
         message.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

Status EventHub::emit(const std::string& event, const nlohmann::json& payload) {
  if (event.empty()) return make_error("event name must not be empty");
  for (char c : event) {
    bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!allowed) return make_error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  if (loop_.on_main_thread()) {
    deliver(event, payload);
  } else {
    loop_.post([this, event, payload] { deliver(event, payload); });
  }
  return ok_status();
}

void EventHub::deliver(const std::string& event, const nlohmann::json& payload) {
  std::vector<std::pair<PageSink*, std::uint64_t>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [window, events] : listeners_) {
      auto it = events.find(event);
      if (it == events.end()) continue;
      auto page = pages_.find(window);
      if (page == pages_.end() || !page->second) continue;
      for (auto id : it->second) targets.emplace_back(page->second, id);
    }
    auto held = held_.find(event);
    if (targets.empty() && held != held_.end() && held->second.heard && held->second.most > 0) {
      auto& waiting = held->second.waiting;
      waiting.push_back(payload);
      while (waiting.size() > held->second.most) waiting.pop_front();
    }
  }
  for (auto& [sink, id] : targets) sink->run_script(event_script(event, id, payload));
}

}  // namespace qb
