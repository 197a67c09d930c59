// The stand-in addresses of a test run: read from the environment under automation only, loopback
// http only, the backend only with its key; they reach the policy and the page's host object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "bridge/csp.h"
#include "app/page_scripts.h"

namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

qb::EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> const char* {
    auto found = values.find(name);
    return found == values.end() ? nullptr : found->second.c_str();
  };
}

TEST(ServiceOverrides, TakesLoopbackHttpAddressesUnderAutomationOnly) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string website;
    std::string backend;
    std::string key;
    size_t warnings;
  };
  const Case cases[] = {
      {"nothing set", {}, "", "", "", 0},
      {"website and backend",
       {{"QUILLBOX_WEBSITE_URL", "http://127.0.0.1:4100"},
        {"QUILLBOX_SUPABASE_URL", " http://localhost:4200/ "},
        {"QUILLBOX_SUPABASE_ANON_KEY", "stand-in-key"}},
       "http://127.0.0.1:4100", "http://localhost:4200/", "stand-in-key", 0},
      {"IPv6 loopback", {{"QUILLBOX_WEBSITE_URL", "http://[::1]:4100/"}}, "http://[::1]:4100/", "", "", 0},
      {"https is not a stand-in", {{"QUILLBOX_WEBSITE_URL", "https://127.0.0.1:4100"}}, "", "", "", 1},
      {"another host", {{"QUILLBOX_WEBSITE_URL", "http://example.org"}}, "", "", "", 1},
      {"a look-alike host", {{"QUILLBOX_WEBSITE_URL", "http://localhost.example.org:80"}}, "", "", "", 1},
      {"user info", {{"QUILLBOX_WEBSITE_URL", "http://127.0.0.1@example.org"}}, "", "", "", 1},
      {"a port that is no number", {{"QUILLBOX_WEBSITE_URL", "http://127.0.0.1:x"}}, "", "", "", 1},
      {"backend without its key", {{"QUILLBOX_SUPABASE_URL", "http://127.0.0.1:4200"}}, "", "", "", 1},
      {"key without a backend", {{"QUILLBOX_SUPABASE_ANON_KEY", "k"}}, "", "", "", 1},
      {"backend off loopback",
       {{"QUILLBOX_SUPABASE_URL", "https://abc.supabase.co"}, {"QUILLBOX_SUPABASE_ANON_KEY", "k"}},
       "", "", "", 1},
      {"blank values count as unset", {{"QUILLBOX_WEBSITE_URL", "  "}, {"QUILLBOX_SUPABASE_ANON_KEY", ""}}, "", "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto overrides = qb::read_service_overrides(true, env_of(c.env));
    EXPECT_EQ(overrides.website_url, c.website);
    EXPECT_EQ(overrides.supabase_url, c.backend);
    EXPECT_EQ(overrides.supabase_anon_key, c.key);
    EXPECT_EQ(overrides.warnings.size(), c.warnings);
  }
}

TEST(ServiceOverrides, ANormalStartReadsNothing) {
  bool read = false;
  const auto overrides = qb::read_service_overrides(false, [&read](const char*) -> const char* {
    read = true;
    return "http://127.0.0.1:4100";
  });
  EXPECT_FALSE(read);
  EXPECT_TRUE(overrides.website_url.empty());
  EXPECT_TRUE(overrides.supabase_url.empty());
  EXPECT_THAT(overrides.warnings, IsEmpty());
}

TEST(ServiceOverrides, ReplaceTheBuildsHostsInThePolicy) {
  qb::ServiceOverrides overrides;
  overrides.website_url = "http://127.0.0.1:4100/";
  const qb::CspHosts build{"https://quillbox.app", "https://abc.supabase.co"};
  const auto connect = qb::csp_directives(qb::apply_service_overrides(build, overrides))[1].sources;
  EXPECT_THAT(connect, Contains("http://127.0.0.1:4100"));
  EXPECT_THAT(connect, Not(Contains("https://quillbox.app")));
  EXPECT_THAT(connect, Contains("https://*.supabase.co"));

  overrides.supabase_url = "http://127.0.0.1:4200";
  overrides.supabase_anon_key = "k";
  const auto both = qb::csp_directives(qb::apply_service_overrides(build, overrides))[1].sources;
  EXPECT_THAT(both, Contains("ws://127.0.0.1:4200"));
  EXPECT_THAT(both, Not(Contains("https://*.supabase.co")));
}

TEST(ServiceOverrides, ReachThePageOnlyWhenReplaced) {
  EXPECT_EQ(qb::page_service_overrides(qb::ServiceOverrides{}).dump(), "{}");
  qb::ServiceOverrides overrides;
  overrides.website_url = "http://127.0.0.1:4100";
  overrides.supabase_url = "http://127.0.0.1:4200";
  overrides.supabase_anon_key = "k\"</script>";
  EXPECT_EQ(qb::page_service_overrides(overrides).dump(),
            R"({"supabaseAnonKey":"k\"</script>","supabaseUrl":"http://127.0.0.1:4200","websiteUrl":"http://127.0.0.1:4100"})");
}

}  // namespace
