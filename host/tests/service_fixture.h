#pragma once
// The application as the page meets it: the real plugin wiring and permission tables on the in-memory
// backend, with its folders in a temporary directory. Calls go through the bridge like the page's.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app_builder.h"
#include "commands.h"
#include "testing/fake_backend.h"
#include "plugins.h"
#include "storage/store.h"

namespace qb::testing {

// A folder of its own, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillbox-test-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// An environment variable set for the life of the object, and restored after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class ServiceFixture {
 public:
  // `data` replaces the data folder, so that a second run can find what a first one saved.
  explicit ServiceFixture(std::filesystem::path data = {}) {
    AppPaths paths;
    paths.data = data.empty() ? folder.path() / "data" : data;
    paths.config = folder.path() / "config";
    paths.logs = folder.path() / "logs";
    paths.runtime = folder.path() / "runtime";
    AppBuilder builder;
    add_platform_plugins(builder);
    builder.commands(host_commands());
    app = builder.build(test_context(), backend, paths);
    app->run([](App&, const RunEvent&) {});  // creates the main window
  }

  const AppPaths& paths() const { return app->paths(); }
  std::shared_ptr<FakeWindow> main_window() const { return backend->window("main"); }

  // The answer of one call from the main window's page; "no reply" when the command has not answered
  // once the loop has run.
  Answer call(const std::string& command, Json args = Json::object()) {
    Invocation invocation = page_call(command);
    invocation.args = std::move(args);
    return dispatch(invocation);
  }

  Answer call_raw(const std::string& command, std::string body, std::map<std::string, std::string> headers) {
    Invocation invocation = page_call(command);
    invocation.raw = true;
    invocation.body = std::move(body);
    invocation.headers = std::move(headers);
    return dispatch(invocation);
  }

  static Invocation page_call(const std::string& command) {
    Invocation invocation;
    invocation.command = command;
    invocation.window = "main";
    invocation.origin = kOwnOrigin;
    return invocation;
  }

  // Starts a call; the answer lands in the slot whenever the command replies.
  struct Pending {
    std::optional<Answer> answer;
    int replies = 0;
  };
  std::shared_ptr<Pending> start(const Invocation& invocation) {
    auto pending = std::make_shared<Pending>();
    app->bridge().dispatch(invocation, [pending](Answer a) {
      ++pending->replies;
      pending->answer = std::move(a);
    });
    backend->fake_loop().run_pending();
    return pending;
  }

  // Runs the loop until the call has answered or the store's writer thread has nothing left to do.
  void settle(const Pending& pending) {
    auto writer = app->state<StoreWriter>();
    if (writer) backend->fake_loop().run_until([&] { return pending.answer || writer->idle(); });
  }

  Answer dispatch(const Invocation& invocation) {
    auto pending = start(invocation);
    settle(*pending);
    EXPECT_LE(pending->replies, 1) << invocation.command << " answered more than once";
    return pending->answer ? *pending->answer : Answer::fail("no reply");
  }

  TempFolder folder;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<App> app;
};

// Readable failures: the error text of a failed answer, the JSON of a successful one.
inline std::string shown(const Answer& answer) {
  if (answer.kind == Answer::Kind::Error) return "error: " + answer.error;
  if (answer.kind == Answer::Kind::Bytes) return "bytes: " + std::to_string(answer.bytes.size());
  return answer.value.dump();
}

}  // namespace qb::testing
