#include <thread>

#include <gtest/gtest.h>

#include "context.h"

namespace qb {
namespace {

TEST(AppContext, BuildsTheMainWindowAndIdentityFromTheManifest) {
  AppContext ctx = build_app_context();
  EXPECT_EQ(ctx.identity.product_name, "Quillbox");
  EXPECT_EQ(ctx.identity.version, QUILLBOX_VERSION);  // package.json's
  EXPECT_EQ(ctx.identity.identifier, "com.quillbox.clipboardapp");
  EXPECT_EQ(ctx.identity.identifier.size(), 25u);
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quillbox");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(800.0, 600.0));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(370.0, 370.0));
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.incognito);
  EXPECT_EQ(ctx.deep_link.desktop_schemes, std::vector<std::string>{"quillbox"});
  EXPECT_EQ(ctx.package.version.patch, QUILLBOX_VERSION_PATCH);
  EXPECT_EQ(ctx.default_window_icon.width, 32);
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->get("/index.html").has_value());
}

TEST(ContextThread, BuildsOnAThreadOfItsOwn) {
  std::thread::id caller = std::this_thread::get_id(), builder;
  AppContext ctx = create_context_on_thread([&] {
    builder = std::this_thread::get_id();
    return build_app_context();
  });
  EXPECT_NE(builder, caller);
  EXPECT_EQ(ctx.identity.product_name, "Quillbox");
}

TEST(ContextThreadDeathTest, AFailingBuilderEndsTheProcessWithCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(create_context_on_thread([]() -> AppContext { throw std::runtime_error("broken"); }),
              ::testing::ExitedWithCode(101), "^the generated application context failed during creation\n$");
}

}  // namespace
}  // namespace qb
