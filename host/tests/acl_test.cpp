#include <algorithm>
#include <map>
#include <ostream>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "bridge/acl.h"
#include "app_builder.h"
#include "testing/fake_backend.h"
#include "plugins.h"

namespace qb {
namespace {

constexpr const char* kOwn = "app://localhost";

const PermissionTables& tables() { return *program_permission_tables(); }

// service name -> number of granted command keys
std::map<std::string, int> keys_per_service() {
  std::map<std::string, int> counts;
  for (const auto& [key, grants] : tables().allowed) {
    auto bar = key.find('|');
    EXPECT_EQ(key.rfind("plugin:", 0), 0u) << key;
    EXPECT_NE(bar, std::string::npos) << key;
    ++counts[key.substr(7, bar - 7)];
  }
  return counts;
}

TEST(PermissionTables, GrantsTheCommandCountsOfEachService) {
  const std::map<std::string, int> expected{
      {"app", 6},        {"autostart", 3}, {"clipboard-manager", 5}, {"deep-link", 1}, {"dialog", 3},
      {"event", 4},      {"fs", 3},        {"global-shortcut", 3},   {"image", 5},     {"log", 2},
      {"menu", 22},      {"notification", 16}, {"opener", 2},        {"os", 2},        {"path", 8},
      {"resources", 1},  {"store", 15},    {"tray", 11},             {"webview", 4},   {"window", 42},
      {"window-state", 3}};
  EXPECT_EQ(keys_per_service(), expected);
  EXPECT_EQ(tables().allowed.size(), 161u);
}

TEST(PermissionTables, EveryGrantIsTheMainWindowInTheLocalContextWithoutScope) {
  const std::set<std::string> doubled{
      "plugin:app|version",        "plugin:log|log",           "plugin:menu|new",
      "plugin:tray|get_by_id",     "plugin:tray|new",          "plugin:window|is_focused",
      "plugin:window|is_minimized", "plugin:window|is_visible", "plugin:window|outer_position",
      "plugin:window|outer_size"};
  for (const auto& [key, grants] : tables().allowed) {
    EXPECT_EQ(grants.size(), doubled.count(key) ? 2u : 1u) << key;
    for (const auto& grant : grants) {
      EXPECT_FALSE(grant.scope_id.has_value()) << key;
      EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << key;
      EXPECT_TRUE(grant.webviews.empty()) << key;
      EXPECT_EQ(grant.context.kind, GrantContext::Kind::Local) << key;
    }
  }
  EXPECT_TRUE(tables().denied.empty());
  EXPECT_TRUE(tables().command_scopes.empty());
}

TEST(PermissionTables, OnlyTheOpenerHasAGlobalScope) {
  ASSERT_EQ(tables().global_scopes.size(), 1u);
  const Scope& opener = tables().global_scopes.at("opener");
  std::vector<std::string> urls;
  for (const auto& entry : opener.allow) {
    ASSERT_EQ(entry.fields.size(), 1u);
    urls.push_back(entry.fields.at("url"));
  }
  EXPECT_EQ(urls, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  EXPECT_TRUE(opener.deny.empty());
}

// Whether a member of a set of catalogue `within` ("x", or "other:x") names an entry or a set the
// tables keep.
bool names_a_kept_entry(const std::map<std::string, PermissionCatalogue>& catalogues, const std::string& within,
                        const std::string& member) {
  const auto colon = member.rfind(':');
  const std::string name = colon == std::string::npos ? within : member.substr(0, colon);
  const std::string id = colon == std::string::npos ? member : member.substr(colon + 1);
  auto catalogue = catalogues.find(name);
  if (catalogue == catalogues.end()) return false;
  return id == "default" || catalogue->second.permissions.count(id) || catalogue->second.sets.count(id);
}

TEST(PermissionTables, KeepsTheCataloguesTheGrantsComeFrom) {
  const auto& catalogues = tables().catalogues;
  // Every granted command is allowed by an entry of its service's catalogue.
  for (const auto& [key, grants] : tables().allowed) {
    const auto bar = key.find('|');
    const std::string service = key.substr(7, bar - 7);
    const std::string command = key.substr(bar + 1);
    auto catalogue = catalogues.find(service);
    if (catalogue == catalogues.end()) catalogue = catalogues.find("core:" + service);
    ASSERT_NE(catalogue, catalogues.end()) << key;
    bool allowed = false;
    for (const auto& [id, entry] : catalogue->second.permissions)
      allowed = allowed || std::find(entry.allow.begin(), entry.allow.end(), command) != entry.allow.end();
    EXPECT_TRUE(allowed) << key;
  }
  // Every set kept names entries that are kept too.
  for (const auto& [name, catalogue] : catalogues) {
    for (const auto& member : catalogue.default_set) EXPECT_TRUE(names_a_kept_entry(catalogues, name, member)) << name << ": " << member;
    for (const auto& [set, members] : catalogue.sets)
      for (const auto& member : members) EXPECT_TRUE(names_a_kept_entry(catalogues, name, member)) << name << ":" << set << ": " << member;
  }
  // A command's regular pair keeps its name, underscores as hyphens and nothing else.
  EXPECT_EQ(catalogues.at("clipboard-manager").permissions.at("deny-write-text").deny,
            std::vector<std::string>{"write_text"});
  EXPECT_TRUE(catalogues.at("safe-area-insets-css").permissions.count("allow-registerListener"));
}

struct CheckCase {
  const char* command;
  const char* window;
  const char* origin;
  bool allowed;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.command << " from " << c.window << " at " << c.origin; }

class PermissionCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(PermissionCheck, AnswersTheTable) {
  const CheckCase& c = GetParam();
  PermissionAcl acl(program_permission_tables(), kOwn);
  EXPECT_EQ(acl.allows(c.command, c.window, c.origin), c.allowed) << c.command << " " << c.window << " " << c.origin;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PermissionCheck,
    ::testing::Values(
        // A key of each granted service passes.
        CheckCase{"plugin:app|version", "main", kOwn, true}, CheckCase{"plugin:app|shell_version", "main", kOwn, true},
        CheckCase{"plugin:autostart|enable", "main", kOwn, true},
        CheckCase{"plugin:clipboard-manager|read_image", "main", kOwn, true},
        CheckCase{"plugin:deep-link|get_current", "main", kOwn, true},
        CheckCase{"plugin:dialog|ask", "main", kOwn, true}, CheckCase{"plugin:dialog|save", "main", kOwn, true},
        CheckCase{"plugin:event|listen", "main", kOwn, true},
        CheckCase{"plugin:fs|write_file", "main", kOwn, true}, CheckCase{"plugin:fs|open", "main", kOwn, true},
        CheckCase{"plugin:fs|write", "main", kOwn, true},
        CheckCase{"plugin:global-shortcut|unregister_all", "main", kOwn, true},
        CheckCase{"plugin:image|rgba", "main", kOwn, true}, CheckCase{"plugin:log|log", "main", kOwn, true},
        CheckCase{"plugin:menu|set_as_windows_menu_for_nsapp", "main", kOwn, true},
        CheckCase{"plugin:notification|notify", "main", kOwn, true},
        CheckCase{"plugin:opener|open_url", "main", kOwn, true},
        CheckCase{"plugin:os|platform", "main", kOwn, true}, CheckCase{"plugin:os|hostname", "main", kOwn, true},
        CheckCase{"plugin:path|resolve_directory", "main", kOwn, true},
        CheckCase{"plugin:resources|close", "main", kOwn, true}, CheckCase{"plugin:store|load", "main", kOwn, true},
        CheckCase{"plugin:tray|set_temp_dir_path", "main", kOwn, true},
        CheckCase{"plugin:webview|internal_toggle_devtools", "main", kOwn, true},
        CheckCase{"plugin:window|hide", "main", kOwn, true},
        CheckCase{"plugin:window|start_dragging", "main", kOwn, true},
        CheckCase{"plugin:window|internal_toggle_maximize", "main", kOwn, true},
        CheckCase{"plugin:window-state|save_window_state", "main", kOwn, true},
        // Refused: not granted, misspelt, another service's or no command at all.
        CheckCase{"plugin:dialog|confirm", "main", kOwn, false}, CheckCase{"plugin:fs|read_file", "main", kOwn, false},
        CheckCase{"plugin:fs|read", "main", kOwn, false}, CheckCase{"plugin:fs|seek", "main", kOwn, false},
        CheckCase{"plugin:window|set_title", "main", kOwn, false},
        CheckCase{"plugin:webview|create_webview", "main", kOwn, false},
        CheckCase{"plugin:os|arch", "main", kOwn, false}, CheckCase{"plugin:os|locale", "main", kOwn, false},
        CheckCase{"plugin:clipboard-manager|write_html", "main", kOwn, false},
        CheckCase{"plugin:safe-area-insets-css|get_top_inset", "main", kOwn, false},
        CheckCase{"plugin:store", "main", kOwn, false}, CheckCase{"plugin:store|", "main", kOwn, false},
        CheckCase{"plugin:", "main", kOwn, false}, CheckCase{"plugin:Store|load", "main", kOwn, false},
        CheckCase{"plugin:store|load ", "main", kOwn, false},
        // Another window, or a page of another origin, gets nothing.
        CheckCase{"plugin:store|load", "other", kOwn, false}, CheckCase{"plugin:store|load", "", kOwn, false},
        CheckCase{"plugin:store|load", "main", "https://example.com", false},
        CheckCase{"plugin:os|platform", "main", "app://localhost.evil", false},
        CheckCase{"plugin:window|hide", "main", "", false},
        // Host commands are not the check's business.
        CheckCase{"hide_and_paste", "other", "https://example.com", true},
        CheckCase{"set_polling_interval", "main", kOwn, true}));

TEST(PermissionCheck, PassesTheGrantsOfTheCall) {
  auto grants = check_command(tables(), "plugin:app|version", Caller{"main", "main", kOwn}, kOwn);
  ASSERT_TRUE(grants.has_value());
  EXPECT_EQ(grants->size(), 2u);
  auto one = check_command(tables(), "plugin:app|name", Caller{"main", "main", kOwn}, kOwn);
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->size(), 1u);
}

TEST(PermissionCheck, DeniedTableAndOtherContextsFollowTheirGrants) {
  PermissionTables t;
  GrantContext remote{GrantContext::Kind::Remote, "https://*.example.com"};
  t.allowed["plugin:a|x"] = {CommandGrant{std::nullopt, {"main"}, {}, GrantContext{}}};
  t.allowed["plugin:a|y"] = {CommandGrant{std::nullopt, {"win-*"}, {}, remote}};
  t.allowed["plugin:a|z"] = {CommandGrant{std::nullopt, {}, {"view"}, GrantContext{}}};
  t.denied["plugin:a|x"] = {CommandGrant{std::nullopt, {"main"}, {}, GrantContext{}}};
  auto allowed = [&](const char* command, const char* window, const char* webview, const char* origin) {
    return check_command(t, command, Caller{window, webview, origin}, kOwn).has_value();
  };
  EXPECT_FALSE(allowed("plugin:a|x", "main", "main", kOwn));  // denied wins
  EXPECT_TRUE(allowed("plugin:a|y", "win-2", "win-2", "https://docs.example.com"));
  EXPECT_FALSE(allowed("plugin:a|y", "win-2", "win-2", kOwn));  // a remote grant is not a local one
  EXPECT_FALSE(allowed("plugin:a|y", "main", "main", "https://docs.example.com"));
  EXPECT_TRUE(allowed("plugin:a|z", "main", "view", kOwn));  // a web-view pattern suffices
  EXPECT_FALSE(allowed("plugin:a|z", "main", "main", kOwn));
}

TEST(GlobMatch, MatchesRunsAndSingleCharacters) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  for (const Case& c : {Case{"main", "main", true}, Case{"main", "main2", false}, Case{"main", "mai", false},
                        Case{"*", "", true}, Case{"http://*", "http://", true}, Case{"http://*", "https://x", false},
                        Case{"a*b*c", "aXbYbZc", true}, Case{"a*b*c", "aXbYbZ", false}, Case{"m?in", "main", true},
                        Case{"*.example.com", "a.b.example.com", true}, Case{"", "", true}, Case{"", "x", false}})
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

// Through the bridge of a built application: a refusal never reaches the service.
class BridgeWithTables : public ::testing::Test {
 protected:
  void SetUp() override {
    AppBuilder builder;
    add_platform_plugins(builder);
    static constexpr HostCommand kHost[] = {{"set_polling_interval", [](App&, const Invocation&) { return Answer::json("host"); }}};
    builder.commands(kHost);
    auto root = std::filesystem::temp_directory_path() / "quillbox-acl-test";
    AppPaths paths{root / "data", root / "config", root / "logs", root / "run"};
    app = builder.build(testing::test_context(), std::make_shared<testing::FakeBackend>(), paths);
  }

  Answer call(const std::string& command, const std::string& origin = kOwn, const std::string& window = "main") {
    Invocation c;
    c.command = command;
    c.origin = origin;
    c.window = window;
    Answer answer = Answer::fail("no reply");
    app->bridge().dispatch(c, [&](Answer a) { answer = std::move(a); });
    return answer;
  }

  std::shared_ptr<App> app;
};

TEST_F(BridgeWithTables, RefusesBeforeTheServiceRuns) {
  int reached = 0;
  for (const char* key : {"plugin:window|set_title", "plugin:dialog|confirm", "plugin:os|arch"})
    app->bridge().register_sync(key, [&](const Invocation&) { ++reached; return Answer::json(true); });
  for (const char* key : {"plugin:window|set_title", "plugin:dialog|confirm", "plugin:os|arch", "plugin:store"}) {
    Answer a = call(key);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << key;
    EXPECT_EQ(a.error, std::string("Command ") + key + " not allowed by ACL");
  }
  EXPECT_EQ(reached, 0);
}

TEST_F(BridgeWithTables, GrantedCommandsReachTheirService) {
  Answer platform = call("plugin:os|platform");
  ASSERT_EQ(platform.kind, Answer::Kind::Json) << platform.error;
  EXPECT_EQ(platform.value, "linux");
  Answer host = call("set_polling_interval", "https://example.com", "other");
  ASSERT_EQ(host.kind, Answer::Kind::Json) << host.error;
  EXPECT_EQ(host.value, "host");
}

TEST_F(BridgeWithTables, AnotherOriginIsRefusedEveryPlatformCommand) {
  for (const auto& [key, grants] : tables().allowed) {
    Answer a = call(key, "https://example.com");
    EXPECT_EQ(a.error, "Command " + key + " not allowed by ACL");
  }
}

TEST_F(BridgeWithTables, EveryGrantedCommandIsServedOrNamedAsUnavailable) {
  for (const auto& [key, grants] : tables().allowed) {
    if (app->bridge().has_command(key)) continue;
    Answer a = call(key);
    EXPECT_EQ(a.kind, Answer::Kind::Error) << key;
    EXPECT_EQ(a.error, "Command " + key + " is not available on this platform");
  }
}

}  // namespace
}  // namespace qb
