#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "clipboard/clipboard.h"
#include "commands/clipboard_commands.h"
#include "clipboard/clipboard_memo.h"
#include "commands/clipboard_sightings.h"
#include "clipboard/clipboard_text.h"
#include "commands.h"
#include "testing/fake_backend.h"
#include "commands/resources.h"
#include "app_builder.h"

namespace qb {
namespace {

namespace errors = clipboard_errors;

// A PNG of the given straight RGBA pixels, made with the platform's encoder.
std::string encode_png(const std::vector<std::uint8_t>& rgba, int width, int height) {
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4,
                                               nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize size = 0;
  bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  EXPECT_TRUE(saved);
  std::string png(buffer, size);
  g_free(buffer);
  return png;
}

// 3x2 pixels with differing colours and partial transparency, so that a premultiplied or reordered
// copy would show.
const std::vector<std::uint8_t> kPixels = {
    255, 0,   0,   255, 0,   255, 0,   128, 0,  0,  255, 0,
    10,  20,  30,  40,  200, 100, 50,  255, 1,  2,  3,   254,
};

struct ClipboardCommands : ::testing::Test {
  std::shared_ptr<testing::FakeBackend> backend = std::make_shared<testing::FakeBackend>();
  std::shared_ptr<App> app;

  void SetUp() override {
    auto dir = std::filesystem::temp_directory_path() / ("quillbox-clipboard-" + std::to_string(::getpid()));
    AppBuilder builder;
    builder.plugin("clipboard-manager", attach_clipboard_plugin).commands(host_commands());
    app = builder.build(testing::test_context(), backend, {dir / "data", dir / "config", dir / "logs", dir / "run"});
  }

  Answer run(const std::string& command, Json args = Json::object()) {
    Invocation call;
    call.command = command;
    call.args = std::move(args);
    call.origin = kOwnOrigin;
    return dispatch(call);
  }
  Answer run_raw(const std::string& command, std::string body) {
    Invocation call;
    call.command = command;
    call.raw = true;
    call.body = std::move(body);
    call.origin = kOwnOrigin;
    return dispatch(call);
  }
  Answer dispatch(const Invocation& call) {
    std::optional<Answer> answer;
    app->bridge().dispatch(call, [&](Answer a) {
      EXPECT_FALSE(answer.has_value()) << "replied twice";
      answer = std::move(a);
    });
    // Some answers come from another thread through the main loop.
    for (int i = 0; !answer && i < 5000; ++i) {
      if (backend->fake_loop().run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(answer.has_value()) << call.command << " did not reply";
    return answer.value_or(Answer::fail("no reply"));
  }
  std::size_t open_resources() { return ResourceTable::of(*app)->size(); }
};

TEST_F(ClipboardCommands, TextIsWrittenAndReadBack) {
  EXPECT_EQ(run("plugin:clipboard-manager|read_text").error, errors::kNoText);
  Answer written = run("plugin:clipboard-manager|write_text", {{"text", "h\xC3\xA9llo \xE2\x82\xAC"}});
  EXPECT_EQ(written.kind, Answer::Kind::Json);
  EXPECT_TRUE(written.value.is_null());
  EXPECT_EQ(run("plugin:clipboard-manager|read_text").value, "h\xC3\xA9llo \xE2\x82\xAC");
  // An empty text is a text.
  EXPECT_TRUE(run("plugin:clipboard-manager|write_text", {{"text", ""}}).value.is_null());
  EXPECT_EQ(run("plugin:clipboard-manager|read_text").value, "");

  EXPECT_EQ(run("plugin:clipboard-manager|write_text").error,
            missing_key_text("plugin:clipboard-manager|write_text", "text"));
  EXPECT_EQ(run("plugin:clipboard-manager|write_text", {{"text", 5}}).kind, Answer::Kind::Error);
  EXPECT_EQ(backend->clipboard->text(), "");
}

// A text over one piece whose characters are one to four bytes long, so that piece ends fall inside them.
std::string large_mixed_text() {
  std::string text;
  const char* characters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\n"};
  for (std::size_t i = 0; text.size() < 2 * kMaxReadPieceUtf8Bytes + 5; ++i) text += characters[(i * 7 + i / 3) % 5];
  return text;
}

TEST_F(ClipboardCommands, ALargeTextIsReadInPiecesOfWholeCharacters) {
  const std::string text = large_mixed_text();
  backend->clipboard->set_text(text);
  Answer opened = run("read_clipboard_text");
  ASSERT_EQ(opened.kind, Answer::Kind::Json) << opened.error;
  EXPECT_FALSE(opened.value.contains("text"));
  EXPECT_EQ(opened.value["bytes"], text.size());
  const Json rid = opened.value["rid"];

  std::string read;
  std::size_t pieces = 0;
  for (; read.size() < text.size() && pieces < 10; ++pieces) {
    Answer piece = run("read_text_piece", {{"rid", rid}, {"offset", read.size()}});
    ASSERT_EQ(piece.kind, Answer::Kind::Bytes) << piece.error;
    ASSERT_FALSE(piece.bytes.empty());
    EXPECT_LE(piece.bytes.size(), kMaxReadPieceUtf8Bytes);
    EXPECT_EQ(utf8_with_replacements(piece.bytes).replaced, 0u) << "piece " << pieces << " cut a character";
    read += piece.bytes;
  }
  EXPECT_EQ(pieces, 3u);
  EXPECT_TRUE(read == text);
  Answer end = run("read_text_piece", {{"rid", rid}, {"offset", text.size()}});
  EXPECT_EQ(end.kind, Answer::Kind::Bytes);
  EXPECT_TRUE(end.bytes.empty());

  // An offset inside a character or past the end is refused.
  std::size_t inside = text.find("\xE2\x82\xAC") + 1;
  for (std::size_t offset : {inside, text.size() + 1}) {
    EXPECT_EQ(run("read_text_piece", {{"rid", rid}, {"offset", offset}}).error,
              invalid_args_text("read_text_piece", "offset",
                                std::to_string(offset) + " is not where a character of the text begins"));
  }
  EXPECT_EQ(run("read_text_piece", {{"rid", rid}}).error, missing_key_text("read_text_piece", "offset"));
  EXPECT_EQ(open_resources(), 1u);
  EXPECT_TRUE(run("plugin:resources|close", {{"rid", rid}}).value.is_null());
  EXPECT_EQ(run("read_text_piece", {{"rid", rid}, {"offset", 0}}).error, ResourceTable::invalid_rid_text(rid));
}

TEST_F(ClipboardCommands, ATextOfOnePieceOrNoneHoldsNoResource) {
  const std::string piece(kMaxReadPieceUtf8Bytes, 'x');
  backend->clipboard->set_text(piece);
  EXPECT_EQ(run("read_clipboard_text").value, (Json{{"text", piece}}));
  backend->clipboard->set_text("");
  EXPECT_EQ(run("read_clipboard_text").value, (Json{{"text", ""}}));
  backend->clipboard->set_text(std::nullopt);
  EXPECT_EQ(run("read_clipboard_text").error, errors::kNoText);
  EXPECT_EQ(open_resources(), 0u);
}

TEST_F(ClipboardCommands, ATextWrittenInPiecesReachesTheClipboardWhole) {
  const std::string text = large_mixed_text();
  auto append = [&](std::string_view piece, std::optional<Json> rid) {
    Invocation call;
    call.command = "append_text_piece";
    call.raw = true;
    call.body = std::string(piece);
    if (rid) call.headers["rid"] = rid->dump();
    call.origin = kOwnOrigin;
    return dispatch(call);
  };
  // Pieces of whole characters, a small one first.
  auto end_of_piece = [&](std::size_t at, std::size_t most) {
    std::size_t end = std::min(text.size(), at + most);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
  };
  std::size_t at = end_of_piece(0, 1000);
  Answer first = append(std::string_view(text).substr(0, at), std::nullopt);
  ASSERT_EQ(first.kind, Answer::Kind::Json) << first.error;
  const Json rid = first.value;
  while (at < text.size()) {
    std::size_t end = end_of_piece(at, kMaxReadPieceUtf8Bytes);
    EXPECT_EQ(append(std::string_view(text).substr(at, end - at), rid).value, rid);
    at = end;
  }
  backend->clipboard->set_text("before");
  EXPECT_TRUE(run("write_clipboard_text", {{"rid", rid}}).value.is_null());
  EXPECT_TRUE(backend->clipboard->text() == text);
  EXPECT_EQ(open_resources(), 0u);  // written and released
  EXPECT_EQ(run("write_clipboard_text", {{"rid", rid}}).error, ResourceTable::invalid_rid_text(rid));

  // Refused pieces: not raw, not UTF-8 (a cut character), a resource id that is no number or no text.
  EXPECT_EQ(run("append_text_piece", {{"text", "as json"}}).error,
            invalid_args_text("append_text_piece", "text", "expected the piece's UTF-8 bytes as the raw request body"));
  EXPECT_EQ(append("\xE2\x82", std::nullopt).error,
            invalid_args_text("append_text_piece", "text", "the piece is not UTF-8 text"));
  Invocation bad_rid;
  bad_rid.command = "append_text_piece";
  bad_rid.raw = true;
  bad_rid.headers["rid"] = "one";
  bad_rid.origin = kOwnOrigin;
  EXPECT_EQ(dispatch(bad_rid).error, invalid_args_text("append_text_piece", "rid", "expected a resource id"));
  EXPECT_EQ(append("x", Json(4000)).error, ResourceTable::invalid_rid_text(4000));
  EXPECT_EQ(open_resources(), 0u);

  // The write's own failure reaches the page, and the resource is released all the same.
  Answer again = append("after", std::nullopt);
  backend->clipboard->fail_writes("the display went away");
  EXPECT_EQ(run("write_clipboard_text", {{"rid", again.value}}).error, "the display went away");
  EXPECT_EQ(open_resources(), 0u);
  EXPECT_TRUE(backend->clipboard->text() == text);
}

TEST_F(ClipboardCommands, ATextReadIsOneKindWithATextWritten) {
  // A text resource read from the clipboard takes pieces and is written back like one the page wrote;
  // its appends leave the text the clipboard answers untouched.
  const std::string text = large_mixed_text();
  backend->clipboard->set_text(text);
  const Json rid = run("read_clipboard_text").value["rid"];
  Invocation append;
  append.command = "append_text_piece";
  append.raw = true;
  append.body = "\xE2\x82\xAC!";
  append.headers["rid"] = rid.dump();
  append.origin = kOwnOrigin;
  EXPECT_EQ(dispatch(append).value, rid);
  EXPECT_EQ(run("read_text_piece", {{"rid", rid}, {"offset", text.size()}}).bytes, "\xE2\x82\xAC!");
  Answer again = run("read_clipboard_text");
  EXPECT_EQ(again.value["bytes"], text.size());
  EXPECT_TRUE(run("plugin:resources|close", {{"rid", again.value["rid"]}}).value.is_null());

  EXPECT_TRUE(run("write_clipboard_text", {{"rid", rid}}).value.is_null());
  EXPECT_TRUE(backend->clipboard->text() == text + "\xE2\x82\xAC!");
  EXPECT_EQ(open_resources(), 0u);
}

TEST_F(ClipboardCommands, APngWrittenIsReadBackAsTheSamePixelsThroughAnImageResource) {
  Answer written = run_raw("plugin:clipboard-manager|write_image", encode_png(kPixels, 3, 2));
  ASSERT_EQ(written.kind, Answer::Kind::Json) << written.error;
  EXPECT_EQ(backend->clipboard->text(), std::nullopt);  // the image replaced any text

  Answer rid = run("plugin:clipboard-manager|read_image");
  ASSERT_TRUE(rid.value.is_number_unsigned()) << rid.error;
  EXPECT_EQ(open_resources(), 1u);

  Answer size = run("plugin:image|size", {{"rid", rid.value}});
  EXPECT_EQ(size.value, (Json{{"width", 3}, {"height", 2}}));
  Answer rgba = run("plugin:image|rgba", {{"rid", rid.value}});
  ASSERT_EQ(rgba.kind, Answer::Kind::Bytes) << rgba.error;
  EXPECT_EQ(std::vector<std::uint8_t>(rgba.bytes.begin(), rgba.bytes.end()), kPixels);

  // Closing releases it; the number is then invalid for every command.
  EXPECT_TRUE(run("plugin:resources|close", {{"rid", rid.value}}).value.is_null());
  EXPECT_EQ(open_resources(), 0u);
  const std::string invalid = "resource id " + rid.value.dump() + " is invalid";
  EXPECT_EQ(run("plugin:image|size", {{"rid", rid.value}}).error, invalid);
  EXPECT_EQ(run("plugin:image|rgba", {{"rid", rid.value}}).error, invalid);
  EXPECT_EQ(run("plugin:resources|close", {{"rid", rid.value}}).error, invalid);
}

TEST_F(ClipboardCommands, CommandsSentWhileAnImageIsBeingWrittenWaitForItInOrder) {
  backend->clipboard->set_text("before");
  auto send = [&](Invocation call, std::vector<std::string>& answers) {
    call.origin = kOwnOrigin;
    app->bridge().dispatch(call, [&answers, command = call.command](Answer a) {
      answers.push_back(command + " " + (a.kind == Answer::Kind::Error ? a.error : a.value.dump()));
    });
  };
  std::vector<std::string> answers;
  Invocation image;
  image.command = "plugin:clipboard-manager|write_image";
  image.raw = true;
  image.body = encode_png(kPixels, 3, 2);
  send(image, answers);
  Invocation read;
  read.command = "plugin:clipboard-manager|read_text";
  send(read, answers);
  Invocation text;
  text.command = "plugin:clipboard-manager|write_text";
  text.args = {{"text", "after"}};
  send(text, answers);
  // The image is decoded away from the main thread: nothing has answered yet.
  EXPECT_TRUE(answers.empty());
  for (int i = 0; answers.size() < 3 && i < 5000; ++i) {
    if (backend->fake_loop().run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The read saw the image (no text), and the later text write came last.
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "plugin:clipboard-manager|write_image null",
                         "plugin:clipboard-manager|read_text " + std::string(errors::kNoText),
                         "plugin:clipboard-manager|write_text null",
                     }));
  EXPECT_EQ(backend->clipboard->text(), "after");
}

TEST_F(ClipboardCommands, ReadImageFailsWithoutAnImageAndHoldsNothing) {
  backend->clipboard->set_text("only text");
  EXPECT_EQ(run("plugin:clipboard-manager|read_image").error, errors::kNoImage);
  EXPECT_EQ(open_resources(), 0u);
  EXPECT_EQ(run("plugin:image|size", {{"rid", "1"}}).kind, Answer::Kind::Error);
  EXPECT_EQ(run("plugin:image|rgba").error, missing_key_text("plugin:image|rgba", "rid"));
}

TEST_F(ClipboardCommands, WriteImageTakesOnlyTheRawBodyOfAPngFile) {
  backend->clipboard->set_text("kept");
  Answer as_json = run("plugin:clipboard-manager|write_image", {{"image", Json::array({137, 80, 78, 71})}});
  EXPECT_EQ(as_json.error, invalid_args_text("plugin:clipboard-manager|write_image", "image",
                                             "expected the PNG file as the raw request body"));
  Answer not_png = run_raw("plugin:clipboard-manager|write_image", "GIF89a not a png");
  ASSERT_EQ(not_png.kind, Answer::Kind::Error);
  EXPECT_EQ(not_png.error.rfind(std::string(errors::kBadPng) + ": ", 0), 0u) << not_png.error;
  EXPECT_EQ(backend->clipboard->text(), "kept");  // a refused write changes nothing
}

TEST_F(ClipboardCommands, ClearEmptiesTheClipboardAndFailuresReachThePage) {
  backend->clipboard->set_text("secret");
  backend->clipboard->set_image(std::make_shared<RgbaImage>(RgbaImage{1, 1, {1, 2, 3, 4}}));
  EXPECT_TRUE(run("plugin:clipboard-manager|clear").value.is_null());
  EXPECT_EQ(run("plugin:clipboard-manager|read_text").error, errors::kNoText);
  EXPECT_EQ(run("plugin:clipboard-manager|read_image").error, errors::kNoImage);

  backend->clipboard->fail_writes("the display went away");
  EXPECT_EQ(run("plugin:clipboard-manager|clear").error, "the display went away");
}

TEST_F(ClipboardCommands, OnlyTheGrantedCommandsOfTheServiceRun) {
  EXPECT_EQ(run("plugin:clipboard-manager|write_html", {{"html", "<b>x</b>"}}).error,
            "Command plugin:clipboard-manager|write_html not allowed by ACL");
}

TEST(ClipboardCommandsWithoutService, FailWithTheServiceMissing) {
  auto backend = std::make_shared<testing::FakeBackend>();
  backend->clipboard = nullptr;
  AppBuilder builder;
  builder.plugin("clipboard-manager", attach_clipboard_plugin).commands(host_commands());
  auto dir = std::filesystem::temp_directory_path() / "quillbox-no-clipboard";
  auto app = builder.build(testing::test_context(), backend, {dir, dir, dir, dir});
  for (const char* command : {"plugin:clipboard-manager|read_text", "plugin:clipboard-manager|read_image",
                              "plugin:clipboard-manager|clear", "read_clipboard_text"}) {
    Invocation call;
    call.command = command;
    call.origin = kOwnOrigin;
    std::string error;
    app->bridge().dispatch(call, [&](Answer a) { error = a.error; });
    EXPECT_EQ(error, errors::kUnavailable) << command;
  }
}

TEST(ResourceTable, HandsOutDistinctIdsAndChecksTheKind) {
  ResourceTable table;
  auto image = std::make_shared<const RgbaImage>(RgbaImage{1, 1, {0, 0, 0, 0}});
  std::weak_ptr<const RgbaImage> watched = image;
  auto first = table.add(image);
  auto second = table.add(std::make_shared<std::string>("a store"));
  image.reset();
  EXPECT_NE(first, second);
  EXPECT_TRUE(table.get<const RgbaImage>(first).ok());
  EXPECT_EQ(table.get<std::string>(first).error(), "resource id " + std::to_string(first) + " is invalid");
  EXPECT_EQ(*table.get<std::string>(second).value(), "a store");
  EXPECT_FALSE(watched.expired());
  EXPECT_TRUE(table.close(first).ok());
  EXPECT_TRUE(watched.expired());  // the table held the last reference
  EXPECT_EQ(table.close(first).error(), "resource id " + std::to_string(first) + " is invalid");
  EXPECT_NE(table.add(std::make_shared<int>(3)), first);  // ids are not reused
}

ClipboardImage some_image() { return std::make_shared<const RgbaImage>(RgbaImage{1, 1, {1, 1, 1, 1}}); }

TEST(ClipboardMemo, KeepsAnAnswerOnlyUntilTheClipboardChanges) {
  ClipboardMemo memo;
  memo.keep_text(memo.generation(), std::make_shared<const std::string>("x"));
  EXPECT_FALSE(memo.text().has_value());  // off until the platform reports changes

  memo.set_enabled(true);
  auto began = memo.generation();
  memo.keep_text(began, std::make_shared<const std::string>("hello"));
  memo.keep_image(began, Result<ClipboardImage>(make_error(std::string(errors::kNoImage))));
  ASSERT_TRUE(memo.text().has_value());
  EXPECT_EQ(*memo.text()->value(), "hello");
  ASSERT_TRUE(memo.image().has_value());
  EXPECT_EQ(memo.image()->error(), errors::kNoImage);  // a failed read is an answer too

  memo.changed();
  EXPECT_FALSE(memo.text().has_value());
  EXPECT_FALSE(memo.image().has_value());
}

TEST(ClipboardMemo, DropsALateAnswerAboutAnOlderContent) {
  ClipboardMemo memo;
  memo.set_enabled(true);
  auto began = memo.generation();
  memo.changed();  // the owner changed while the read was under way
  memo.keep_text(began, std::make_shared<const std::string>("old"));
  EXPECT_FALSE(memo.text().has_value());

  // Our own write is known at once, and a read begun before it does not overwrite it.
  began = memo.generation();
  auto image = some_image();
  memo.wrote(began, Result<SharedText>(make_error(std::string(errors::kNoText))), image);
  memo.keep_image(began, some_image());
  ASSERT_TRUE(memo.image().has_value());
  EXPECT_EQ(memo.image()->value(), image);
  EXPECT_EQ(memo.text()->error(), errors::kNoText);

  // Another owner took the clipboard while the write was made: what was written is not what it holds.
  began = memo.generation();
  memo.changed();
  memo.wrote(began, Result<SharedText>(make_error(std::string(errors::kNoText))), some_image());
  EXPECT_FALSE(memo.text().has_value());
  EXPECT_FALSE(memo.image().has_value());
}

TEST(ClipboardMemo, AWaitOnAGenerationEndsWhenItMoves) {
  ClipboardMemo memo;
  memo.set_enabled(true);
  const auto seen = memo.generation();
  const auto never = std::chrono::steady_clock::now() + std::chrono::hours(1);
  EXPECT_TRUE(memo.wait_while(seen - 1, never));  // already moved: returns at once
  EXPECT_EQ(memo.waiting(), 0u);
  // Nothing moves: the wait ends at its time, and says so.
  EXPECT_FALSE(memo.wait_while(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  EXPECT_EQ(memo.waiting(), 0u);
  std::atomic<bool> returned = false, moved = false;
  std::thread waiter([&] {
    moved = memo.wait_while(seen, never);
    returned = true;
  });
  // The waiter must be waiting before anything moves, or the checks below would pass without a wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (memo.waiting() == 0 && !returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(memo.waiting(), 1u);
  memo.keep_text(seen, std::make_shared<const std::string>("an answer is no change"));
  EXPECT_FALSE(returned);
  EXPECT_EQ(memo.waiting(), 1u);  // still waiting: the answer kept moved nothing
  memo.changed();
  waiter.join();  // hangs (and the run times out) if the change is not signalled
  EXPECT_TRUE(returned);
  EXPECT_TRUE(moved);
  EXPECT_EQ(memo.waiting(), 0u);
}

TEST_F(ClipboardCommands, ACaptureReadsWhatTheWatcherSawThoughTheClipboardMovedOn) {
  auto sightings = ClipboardSightings::of(*app);
  auto image = std::make_shared<RgbaImage>();
  image->width = 3;
  image->height = 2;
  image->rgba = kPixels;
  const std::uint64_t text_seen = sightings->add(std::make_shared<const std::string>("copied first"), nullptr);
  const std::uint64_t image_seen = sightings->add(nullptr, image);
  backend->clipboard->set_text("copied since");

  // A text: the image read finds none and leaves the text for the text read, which takes it.
  EXPECT_EQ(run("plugin:clipboard-manager|read_image", {{"sighting", text_seen}}).error, errors::kNoImage);
  EXPECT_EQ(run("read_clipboard_text", {{"sighting", text_seen}}).value, (Json{{"text", "copied first"}}));
  EXPECT_EQ(run("read_clipboard_text", {{"sighting", text_seen}}).error, errors::kSightingGone);
  // An image: the image read takes it.
  Answer rid = run("plugin:clipboard-manager|read_image", {{"sighting", image_seen}});
  ASSERT_EQ(rid.kind, Answer::Kind::Json);
  EXPECT_EQ(run("plugin:image|size", {{"rid", rid.value}}).value, (Json{{"width", 3}, {"height", 2}}));
  EXPECT_EQ(run("plugin:clipboard-manager|read_image", {{"sighting", image_seen}}).error, errors::kSightingGone);
  // Text beside an image (a spreadsheet's cells): the image read takes the image and leaves the text,
  // which the page reads when it cannot use the image (8001 x 10, say).
  const std::uint64_t both_seen = sightings->add(std::make_shared<const std::string>("cells as text"), image);
  rid = run("plugin:clipboard-manager|read_image", {{"sighting", both_seen}});
  ASSERT_EQ(rid.kind, Answer::Kind::Json);
  EXPECT_EQ(run("plugin:clipboard-manager|read_image", {{"sighting", both_seen}}).error, errors::kNoImage);
  EXPECT_EQ(run("read_clipboard_text", {{"sighting", both_seen}}).value, (Json{{"text", "cells as text"}}));
  EXPECT_EQ(run("read_clipboard_text", {{"sighting", both_seen}}).error, errors::kSightingGone);
  // Without a sighting: the clipboard as it is.
  EXPECT_EQ(run("read_clipboard_text").value, (Json{{"text", "copied since"}}));

  // The last few are kept.
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i <= kSightingsKept; ++i)
    ids.push_back(sightings->add(std::make_shared<const std::string>("copy " + std::to_string(i)), nullptr));
  EXPECT_EQ(run("read_clipboard_text", {{"sighting", ids.front()}}).error, errors::kSightingGone);
  EXPECT_EQ(run("read_clipboard_text", {{"sighting", ids.back()}}).value,
            (Json{{"text", "copy " + std::to_string(kSightingsKept)}}));
  EXPECT_EQ(run("read_clipboard_text", {{"sighting", "1"}}).kind, Answer::Kind::Error);  // mistyped

  // And older ones only within the bytes bound; the newest always.
  auto large = std::make_shared<const std::string>(kSightingsBytes / 2 + 1, 'x');
  const std::uint64_t older = sightings->add(large, nullptr);
  const std::uint64_t newer = sightings->add(large, nullptr);
  const std::uint64_t newest = sightings->add(std::make_shared<const std::string>(kSightingsBytes + 1, 'y'), nullptr);
  EXPECT_EQ(sightings->take_text(older), std::nullopt);
  EXPECT_EQ(sightings->take_text(newer), std::nullopt);
  EXPECT_NE(sightings->take_text(newest), std::nullopt);
}

}  // namespace
}  // namespace qb
