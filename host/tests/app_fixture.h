#pragma once
// An application on the in-memory backend with its main window (unless asked not to): what the tests
// of the host's commands, handlers, window toggle and deep links start from.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_builder.h"
#include "testing/fake_backend.h"

namespace qb::testing {

struct AppFixture {
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<App> app;
  std::shared_ptr<FakeWindow> window;  // null without the window

  explicit AppFixture(AppBuilder builder = AppBuilder(), bool with_window = true) {
    app = builder.build(test_context(), backend, AppPaths{});
    if (with_window) {
      app->add_window(backend->create_window(*app, test_context().windows[0]).value());
      window = backend->window("main");
    }
  }

  // The events the page received in the window, in order: name and payload.
  std::vector<std::pair<std::string, nlohmann::json>> received_events() const {
    std::vector<std::pair<std::string, nlohmann::json>> out;
    for (const auto& script : window->scripts()) {
      const auto start = script.find('(') + 1;
      auto message = nlohmann::json::parse(script.substr(start, script.rfind(')') - start));
      out.emplace_back(message["event"].get<std::string>(), std::move(message["payload"]));
    }
    return out;
  }
};

}  // namespace qb::testing
