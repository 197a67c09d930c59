#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_backend.h"
#include "storage/window_state_store.h"

namespace qb {
namespace {

using testing::FakeWindow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A store over one window in a config folder of its own (created by the first save).
struct StoreFixture {
  static inline int serial = 0;
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("quillbox-window-state-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::filesystem::path file = dir / "com.quillbox.clipboardapp" / ".window-state.json";
  std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>("main");
  WindowStateFile store{file, [this] { return std::vector<std::shared_ptr<Window>>{window}; }};

  StoreFixture() {
    window->set_geometry({100, 50, 900, 700});
  }
  ~StoreFixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Json saved() const { return Json::parse(read(file)); }
};

TEST(WindowStateFile, SavesAllSixFlagsAndRestoresThemOnAFreshWindow) {
  StoreFixture f;
  ASSERT_TRUE(f.store.save(state_flags::kAll).ok());
  EXPECT_EQ(f.saved(), Json::parse(R"({"main": {"x": 100, "y": 50, "width": 900, "height": 700, "maximized": false,
                                                 "fullscreen": false, "visible": true, "decorated": false}})"));
  // Only the file is left in the folder: the temporary file was renamed over it.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(f.file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);

  FakeWindow fresh("main");
  fresh.set_visible(false);
  ASSERT_TRUE(f.store.restore(fresh, state_flags::kAll).ok());
  EXPECT_THAT(fresh.calls(), ElementsAre("set_decorations(false)", "monitors", "set_position(100,50)",
                                         "set_size(900,700)", "set_fullscreen(false)", "show"));
  EXPECT_EQ(fresh.geometry().value(), (WindowGeometry{100, 50, 900, 700}));
}

TEST(WindowStateFile, OnlyTheFlaggedPartsAreSavedAndRestored) {
  StoreFixture f;
  ASSERT_TRUE(f.store.save(state_flags::kSize).ok());
  EXPECT_EQ(f.saved(), Json::parse(R"({"main": {"width": 900, "height": 700}})"));
  f.window->set_geometry({7, 8, 500, 400});
  ASSERT_TRUE(f.store.save(state_flags::kPosition | state_flags::kVisible).ok());
  EXPECT_EQ(f.saved(), Json::parse(R"({"main": {"width": 900, "height": 700, "x": 7, "y": 8, "visible": true}})"));

  FakeWindow fresh("main");
  ASSERT_TRUE(f.store.restore(fresh, state_flags::kPosition).ok());
  EXPECT_THAT(fresh.calls(), ElementsAre("monitors", "set_position(7,8)"));
}

TEST(WindowStateFile, AMaximizedWindowKeepsItsOwnSizeInTheRecord) {
  StoreFixture f;
  ASSERT_TRUE(f.store.save(state_flags::kAll).ok());
  f.window->set_maximized(true);
  f.window->set_geometry({0, 0, 1280, 800});
  ASSERT_TRUE(f.store.save(state_flags::kAll).ok());
  EXPECT_EQ(f.saved()["main"]["width"], 900);
  EXPECT_EQ(f.saved()["main"]["x"], 100);
  EXPECT_EQ(f.saved()["main"]["maximized"], true);

  FakeWindow fresh("main");
  ASSERT_TRUE(f.store.restore(fresh, state_flags::kAll).ok());
  EXPECT_THAT(fresh.calls(), ElementsAre("set_decorations(false)", "monitors", "set_position(100,50)",
                                         "set_size(900,700)", "maximize", "set_fullscreen(false)", "show"));
}

TEST(WindowStateFile, AHiddenWindowKeepsThePlaceItsHideSaved) {
  StoreFixture f;
  ASSERT_TRUE(f.store.save(state_flags::kAll).ok());
  // As X reads a window that is not mapped; its size is still its own.
  f.window->set_visible(false);
  f.window->set_geometry({0, 0, 640, 480});
  ASSERT_TRUE(f.store.save(state_flags::kAll).ok());
  EXPECT_EQ(f.saved(), Json::parse(R"({"main": {"x": 100, "y": 50, "width": 640, "height": 480, "maximized": false,
                                                 "fullscreen": false, "visible": false, "decorated": false}})"));
  // Shown again somewhere else, that place is the one saved.
  f.window->set_visible(true);
  f.window->set_geometry({300, 200, 640, 480});
  ASSERT_TRUE(f.store.save(state_flags::kPosition).ok());
  EXPECT_EQ(f.saved()["main"]["x"], 300);
  EXPECT_EQ(f.saved()["main"]["y"], 200);
}

// A start restores the window it created: a window saved hidden (a quit while it was hidden) is left as
// it was created, never hidden by the restore, and a window saved shown is shown. The place is kept.
TEST(WindowStateFile, TheSavedVisibilityNeverHidesTheWindowItRestores) {
  struct Case {
    const char* name;
    std::optional<bool> saved_visible;  // none: the record holds no visibility
    bool created_shown;
    bool shown_after;
  } cases[] = {
      {"saved hidden, created shown", false, true, true},
      {"saved hidden, created hidden", false, false, false},
      {"saved shown, created hidden", true, false, true},
      {"saved shown, created shown", true, true, true},
      {"no visibility saved, created shown", std::nullopt, true, true},
      {"no visibility saved, created hidden", std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreFixture f;
    const std::uint32_t flags = c.saved_visible ? state_flags::kAll : state_flags::kAll & ~state_flags::kVisible;
    ASSERT_TRUE(f.store.save(flags).ok());
    if (c.saved_visible == false) {
      // The quit of a hidden window: X reads it at 0,0.
      f.window->set_visible(false);
      f.window->set_geometry({0, 0, 900, 700});
      ASSERT_TRUE(f.store.save(flags).ok());
    }
    EXPECT_EQ(f.saved()["main"].value("visible", true), c.saved_visible.value_or(true));

    FakeWindow fresh("main");
    fresh.set_visible(c.created_shown);
    ASSERT_TRUE(f.store.restore(fresh, state_flags::kAll).ok());
    EXPECT_EQ(fresh.is_visible().value(), c.shown_after);
    EXPECT_THAT(fresh.calls(), ::testing::Not(::testing::Contains("hide")));
    EXPECT_EQ(fresh.geometry().value(), (WindowGeometry{100, 50, 900, 700}));
  }
}

TEST(WindowStateFile, NothingSavedYetIsNoFailure) {
  StoreFixture f;
  FakeWindow fresh("main");
  EXPECT_TRUE(f.store.restore(fresh, state_flags::kAll).ok());
  write(f.file, R"({"other": {"width": 300, "height": 300}})");
  EXPECT_TRUE(f.store.restore(fresh, state_flags::kAll).ok());
  EXPECT_TRUE(fresh.calls().empty());
}

TEST(WindowStateFile, AnUnreadableFileFailsAndIsNeverOverwritten) {
  struct Case {
    const char* text;
    bool file_unreadable;  // else only the window's record is: a save then writes a sound one
  } cases[] = {
      {"{\"main\": {\"width\": 9", true},
      {"[1, 2]", true},
      {"", true},
      {R"({"main": {"width": "wide", "height": 3}})", false},
      {R"({"main": {"width": 0, "height": 300}})", false},
      {R"({"main": {"visible": "yes"}})", false},
      {R"({"main": [1]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StoreFixture f;
    write(f.file, c.text);
    FakeWindow fresh("main");
    Status restored = f.store.restore(fresh, state_flags::kAll);
    ASSERT_FALSE(restored.ok());
    EXPECT_THAT(restored.error(), HasSubstr("cannot read the window state in " + f.file.string()));
    EXPECT_TRUE(fresh.calls().empty());  // nothing applied
    EXPECT_EQ(read(f.file), c.text);     // and nothing written

    Status saved = f.store.save(state_flags::kAll);
    if (c.file_unreadable) {
      EXPECT_FALSE(saved.ok());
      EXPECT_THAT(saved.error(), HasSubstr("(left as it is)"));
      EXPECT_EQ(read(f.file), c.text);
    } else {
      EXPECT_TRUE(saved.ok());
      EXPECT_EQ(f.saved()["main"]["width"], 900);
    }
  }
}

TEST(WindowStateFile, AFileLargerThanTheLimitIsUnreadableAndKept) {
  const std::string record = R"({"main": {"width": 640, "height": 480}})";
  for (std::size_t size : {kMaxWindowStateBytes, kMaxWindowStateBytes + 1, std::size_t{8} << 20}) {
    SCOPED_TRACE(size);
    StoreFixture f;
    // A sound record padded with spaces to the size: only its length can make it unreadable.
    const std::string text = record + std::string(size - record.size(), ' ');
    write(f.file, text);
    FakeWindow fresh("main");
    Status restored = f.store.restore(fresh, state_flags::kSize);
    Status saved = f.store.save(state_flags::kAll);
    if (size <= kMaxWindowStateBytes) {
      EXPECT_TRUE(restored.ok()) << restored.error();
      EXPECT_TRUE(saved.ok()) << saved.error();
      continue;
    }
    ASSERT_FALSE(restored.ok());
    EXPECT_THAT(restored.error(), HasSubstr("the file is larger than 65536 bytes"));
    EXPECT_TRUE(fresh.calls().empty());
    ASSERT_FALSE(saved.ok());
    EXPECT_THAT(saved.error(), HasSubstr("(left as it is)"));
    EXPECT_EQ(read(f.file), text);
  }
}

TEST(WindowStateFile, RecordsOfOtherWindowsAreKept) {
  StoreFixture f;
  write(f.file, R"({"settings": {"width": 300, "height": 200}})");
  ASSERT_TRUE(f.store.save(state_flags::kSize).ok());
  EXPECT_EQ(f.saved(), Json::parse(R"({"settings": {"width": 300, "height": 200},
                                       "main": {"width": 900, "height": 700}})"));
}

TEST(WindowStateFile, ARestoredStateIsBroughtInsideAWorkArea) {
  // One work area of 1280x800 below a 30 px panel, and a second screen to its right.
  const std::vector<WindowGeometry> one{{0, 30, 1280, 770}};
  const std::vector<WindowGeometry> two{{0, 30, 1280, 770}, {1280, 0, 1920, 1080}};
  struct Case {
    const char* what;
    const char* record;
    std::vector<WindowGeometry> areas;
    std::vector<std::string> calls;
  } cases[] = {
      {"inside: as stored", R"({"x": 100, "y": 50, "width": 900, "height": 700})", one,
       {"monitors", "set_position(100,50)", "set_size(900,700)"}},
      {"the largest size a record can hold", R"({"x": 0, "y": 0, "width": 2147483647, "height": 2147483647})", one,
       {"monitors", "set_position(0,30)", "set_size(1280,770)"}},
      {"larger than the screen", R"({"x": 10, "y": 40, "width": 40000, "height": 40000})", one,
       {"monitors", "set_position(0,30)", "set_size(1280,770)"}},
      {"a negative position", R"({"x": -500, "y": -400, "width": 800, "height": 600})", one,
       {"monitors", "set_position(0,30)", "set_size(800,600)"}},
      {"off every screen", R"({"x": 3000, "y": 100, "width": 800, "height": 600})", one,
       {"monitors", "set_position(480,100)", "set_size(800,600)"}},
      {"far off, nearest area", R"({"x": -2147483647, "y": 2147483000, "width": 800, "height": 600})", one,
       {"monitors", "set_position(0,200)", "set_size(800,600)"}},
      {"hanging over the edge", R"({"x": 1000, "y": 500, "width": 800, "height": 600})", one,
       {"monitors", "set_position(480,200)", "set_size(800,600)"}},
      {"on the second screen", R"({"x": 3000, "y": 100, "width": 800, "height": 600})", two,
       {"monitors", "set_position(2400,100)", "set_size(800,600)"}},
      {"mostly on the second screen, bounded by it", R"({"x": 1200, "y": 0, "width": 5000, "height": 5000})", two,
       {"monitors", "set_position(1280,0)", "set_size(1920,1080)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StoreFixture f;
    write(f.file, std::string(R"({"main": )") + c.record + "}");
    FakeWindow fresh("main");
    fresh.set_monitors(c.areas);
    ASSERT_TRUE(f.store.restore(fresh, state_flags::kPosition | state_flags::kSize).ok());
    EXPECT_EQ(fresh.calls(), c.calls);
  }
}

TEST(WindowStateFile, ASizeWithoutPositionIsBoundedByTheAreaTheWindowIsOn) {
  StoreFixture f;
  write(f.file, R"({"main": {"width": 90000, "height": 500}})");
  FakeWindow fresh("main");
  fresh.set_monitors({{0, 0, 1280, 800}, {1280, 0, 1920, 1080}});
  fresh.set_geometry({1500, 10, 800, 600});
  ASSERT_TRUE(f.store.restore(fresh, state_flags::kSize).ok());
  EXPECT_THAT(fresh.calls(), ElementsAre("monitors", "geometry", "set_size(1920,500)"));
}

TEST(WindowStateFile, FailedWindowCallsAreReported) {
  {
    SCOPED_TRACE("a failed query during a save writes nothing");
    StoreFixture f;
    ASSERT_TRUE(f.store.save(state_flags::kAll).ok());
    std::string before = read(f.file);
    f.window->set_geometry({1, 1, 10, 10});
    f.window->fail("geometry", "BadDrawable");
    Status saved = f.store.save(state_flags::kAll);
    EXPECT_EQ(saved.error(), "cannot read the state of window main: BadDrawable");
    EXPECT_EQ(read(f.file), before);
  }
  {
    SCOPED_TRACE("a failed step of a restore is the answer, and the later steps still run");
    StoreFixture f;
    ASSERT_TRUE(f.store.save(state_flags::kAll).ok());
    FakeWindow fresh("main");
    fresh.fail("set_size(900,700)", "refused");
    Status restored = f.store.restore(fresh, state_flags::kAll);
    EXPECT_EQ(restored.error(), "refused");
    EXPECT_EQ(fresh.calls().back(), "show");
  }
  {
    SCOPED_TRACE("a folder that cannot be created");
    StoreFixture f;
    write(f.dir / "blocker", "a file where the folder should be");
    WindowStateFile blocked(f.dir / "blocker" / ".window-state.json",
                            [&] { return std::vector<std::shared_ptr<Window>>{f.window}; });
    EXPECT_FALSE(blocked.save(state_flags::kAll).ok());
  }
}

}  // namespace
}  // namespace qb
