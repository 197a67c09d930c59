#include "commands/clipboard_commands.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "clipboard/clipboard.h"
#include "commands/clipboard_sightings.h"
#include "clipboard/clipboard_text.h"
#include "commands/image_conversion.h"
#include "commands/resources.h"
#include "storage/write_progress.h"

namespace qb {
namespace {

Answer unavailable() { return Answer::fail(std::string(clipboard_errors::kUnavailable)); }

// The clipboard commands run one at a time, in the order the page sent them, so that a read never
// sees the clipboard from before an earlier write, nor a write overtakes another. Main thread only.
class CommandSequence : public std::enable_shared_from_this<CommandSequence> {
 public:
  // A job ends by calling `done` on the main thread, at once or later.
  using Job = std::function<void(std::function<void()> done)>;

  void run(Job job) {
    if (busy_) return waiting_.push_back(std::move(job));
    start(std::move(job));
  }

 private:
  void start(Job job) {
    busy_ = true;
    job([self = shared_from_this()] { self->finished(); });
  }
  void finished() {
    busy_ = false;
    if (waiting_.empty()) return;
    Job next = std::move(waiting_.front());
    waiting_.pop_front();
    start(std::move(next));
  }

  bool busy_ = false;
  std::deque<Job> waiting_;
};

// The application's one sequence, shared by the clipboard's platform and host commands.
std::shared_ptr<CommandSequence> command_sequence(App& app) { return app.shared_state<CommandSequence>(); }

bool continues_character(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The text's bytes from `offset`, at most one piece, cut where a character begins so that each piece is
// UTF-8 on its own.
Result<std::string> text_piece(const std::string& utf8, std::uint64_t offset) {
  if (offset > utf8.size() || (offset < utf8.size() && continues_character(utf8[offset])))
    return make_error(fmt::format("{} is not where a character of the text begins", offset));
  std::size_t end = std::min<std::size_t>(utf8.size(), offset + kMaxReadPieceUtf8Bytes);
  while (end < utf8.size() && continues_character(utf8[end])) --end;
  return utf8.substr(offset, end - offset);
}

// The text resource a call names by `rid`, closed: it is released whatever the outcome.
Result<std::shared_ptr<TextResource>> take_text(ResourceTable& resources, const Invocation& call) {
  QB_TRY(rid, arg_rid(call));
  QB_TRY(text, resources.get<TextResource>(rid));
  (void)resources.close(rid);
  return text;
}

// The watcher's sighting a capture names (`sighting`), if it names one.
Result<std::optional<std::uint64_t>> sighting_of(const Invocation& call) {
  if (!call.args.is_object() || !call.args.contains("sighting")) return std::optional<std::uint64_t>();
  QB_TRY(id, arg_u64(call, "sighting"));
  return std::optional<std::uint64_t>(id);
}

// The text answer of read_clipboard_text: a large text waits in a text resource.
Answer text_answer(ResourceTable& resources, SharedText text) {
  if (text->size() <= kMaxReadPieceUtf8Bytes) return Answer::json(Json{{"text", *text}});
  const std::size_t bytes = text->size();
  auto held = std::make_shared<TextResource>(std::move(text));
  return Answer::json(Json{{"rid", resources.add(std::move(held))}, {"bytes", bytes}});
}

}  // namespace

void attach_clipboard_plugin(App& app) {
  std::shared_ptr<Clipboard> clipboard = app.services().clipboard;
  auto resources = ResourceTable::of(app);
  CommandBridge& bridge = app.bridge();

  auto sequence = command_sequence(app);
  EventLoop* loop = &app.loop();
  // Registers a clipboard command whose body answers at once, in the sequence.
  auto in_sequence = [&bridge, sequence](std::string key, std::function<Answer(const Invocation&)> body) {
    bridge.register_command(std::move(key), [sequence, body](const Invocation& call, Reply reply) {
      sequence->run([body, call, reply](std::function<void()> done) {
        reply(body(call));
        done();
      });
    });
  };

  bridge.register_command("plugin:clipboard-manager|read_text", [clipboard, sequence](const Invocation&, Reply reply) {
    if (!clipboard) return reply(unavailable());
    sequence->run([clipboard, reply](std::function<void()> done) {
      clipboard->request_text([reply, done](Result<SharedText> text) {
        reply(text.ok() ? Answer::json(*text.value()) : Answer::fail(text.error()));
        done();
      });
    });
  });

  // Answers a resource id; the page reads size and pixels through it and then closes it.
  bridge.register_command("plugin:clipboard-manager|read_image",
                          [clipboard, resources, sequence, sightings = ClipboardSightings::of(app)](
                              const Invocation& call, Reply reply) {
                            auto sighting = sighting_of(call);
                            if (!sighting.ok()) return reply(Answer::fail(sighting.error()));
                            if (*sighting) {
                              auto seen = sightings->take_image(**sighting);
                              if (!seen) return reply(Answer::fail(std::string(clipboard_errors::kSightingGone)));
                              if (!*seen) return reply(Answer::fail(std::string(clipboard_errors::kNoImage)));
                              return reply(Answer::json(resources->add(std::move(*seen))));
                            }
                            if (!clipboard) return reply(unavailable());
                            sequence->run([clipboard, resources, reply](std::function<void()> done) {
                              clipboard->request_image([reply, resources, done](Result<ClipboardImage> image) {
                                reply(image.ok() ? Answer::json(resources->add(std::move(image).value()))
                                                 : Answer::fail(image.error()));
                                done();
                              });
                            });
                          });

  in_sequence("plugin:clipboard-manager|write_text", [clipboard](const Invocation& call) -> Answer {
    if (!clipboard) return unavailable();
    QB_TRY(text, arg_string(call, "text"));
    return Answer::from(clipboard->write_text(text));
  });

  // The PNG file travels as the raw request body, never as JSON. It is decoded on a thread of its
  // own: a large image must not hold up the window.
  bridge.register_command("plugin:clipboard-manager|write_image",
                          [clipboard, sequence, loop](const Invocation& call, Reply reply) {
                            if (!clipboard) return reply(unavailable());
                            if (!call.raw)
                              return reply(Answer::fail(invalid_args_text(
                                  call.command, "image", "expected the PNG file as the raw request body")));
                            auto png = std::make_shared<const std::string>(call.body);
                            sequence->run([clipboard, loop, png, reply](std::function<void()> done) {
                              std::thread([clipboard, loop, png, reply, done] {
                                Status written = clipboard->write_image(*png);
                                loop->post([written, reply, done] {
                                  reply(Answer::from(written));
                                  done();
                                });
                              }).detach();
                            });
                          });

  in_sequence("plugin:clipboard-manager|clear", [clipboard](const Invocation&) {
    if (!clipboard) return unavailable();
    return Answer::from(clipboard->clear());
  });

  bridge.register_sync("plugin:image|size", [resources](const Invocation& call) -> Answer {
    QB_TRY(rid, arg_rid(call));
    QB_TRY(image, resources->get<const RgbaImage>(rid));
    return Answer::json(Json{{"width", image->width}, {"height", image->height}});
  });

  bridge.register_sync("plugin:image|rgba", [resources](const Invocation& call) -> Answer {
    QB_TRY(rid, arg_rid(call));
    QB_TRY(image, resources->get<const RgbaImage>(rid));
    const auto& rgba = image->rgba;
    return Answer::raw_bytes(std::string(reinterpret_cast<const char*>(rgba.data()), rgba.size()));
  });

  attach_resources_plugin(app);
}

// The same read for a text of any size: a large one waits in a text resource, which the page reads in
// pieces and then closes.
void read_clipboard_text(App& app, const Invocation& call, Reply reply) {
  std::shared_ptr<Clipboard> clipboard = app.services().clipboard;
  auto resources = ResourceTable::of(app);
  auto sighting = sighting_of(call);
  if (!sighting.ok()) return reply(Answer::fail(sighting.error()));
  if (*sighting) {
    auto seen = ClipboardSightings::of(app)->take_text(**sighting);
    if (!seen) return reply(Answer::fail(std::string(clipboard_errors::kSightingGone)));
    if (!*seen) return reply(Answer::fail(std::string(clipboard_errors::kNoText)));
    return reply(text_answer(*resources, std::move(*seen)));
  }
  auto sequence = command_sequence(app);
  if (!clipboard) return reply(unavailable());
  sequence->run([clipboard, resources, reply](std::function<void()> done) {
    clipboard->request_text([reply, resources, done](Result<SharedText> text) {
      reply(text.ok() ? text_answer(*resources, std::move(text).value()) : Answer::fail(text.error()));
      done();
    });
  });
}

Answer read_text_piece(App& app, const Invocation& call) {
  QB_TRY(rid, arg_rid(call));
  QB_TRY(offset, arg_u64(call, "offset"));
  QB_TRY(text, ResourceTable::of(app)->get<TextResource>(rid));
  auto piece = text_piece(text->utf8(), offset);
  if (!piece.ok()) return Answer::fail(invalid_args_text(call.command, "offset", piece.error()));
  return Answer::raw_bytes(std::move(piece).value());
}

// A text the page writes in pieces: each piece whole characters, the first without a resource id.
Answer append_text_piece(App& app, const Invocation& call) {
  if (!call.raw)
    return Answer::fail(invalid_args_text(call.command, "text", "expected the piece's UTF-8 bytes as the raw request body"));
  QB_TRY(rid, arg_optional_rid(call));
  if (utf8_with_replacements(call.body).replaced != 0)
    return Answer::fail(invalid_args_text(call.command, "text", "the piece is not UTF-8 text"));
  auto resources = ResourceTable::of(app);
  // A store's long text comes this way before its `set`: the quit's wait sees it move.
  write_progress::add(call.body.size());
  if (!rid) {
    auto text = std::make_shared<TextResource>();
    text->append(call.body);
    return Answer::json(resources->add(std::move(text)));
  }
  QB_TRY(text, resources->get<TextResource>(*rid));
  text->append(call.body);
  return Answer::json(*rid);
}

// Writes a text resource as write_text writes a text, and releases it whatever the outcome.
void write_clipboard_text(App& app, const Invocation& call, Reply reply) {
  auto text = take_text(*ResourceTable::of(app), call);
  if (!text.ok()) return reply(Answer::fail(text.error()));
  std::shared_ptr<Clipboard> clipboard = app.services().clipboard;
  if (!clipboard) return reply(unavailable());
  command_sequence(app)->run([clipboard, text = std::move(text).value(), reply](std::function<void()> done) {
    reply(Answer::from(clipboard->write_text(text->utf8())));
    done();
  });
}

}  // namespace qb
