#include "clipboard.h"

#include <deque>
#include <thread>

#include "app.h"
#include "image_conversion.h"
#include "resources.h"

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

}  // namespace

void attach_clipboard_plugin(App& app) {
  std::shared_ptr<Clipboard> clipboard = app.services().clipboard;
  auto resources = ResourceTable::of(app);
  CommandBridge& bridge = app.bridge();

  auto sequence = std::make_shared<CommandSequence>();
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
      clipboard->request_text([reply, done](Result<std::string> text) {
        reply(text.ok() ? Answer::json(std::move(text).value()) : Answer::fail(text.error()));
        done();
      });
    });
  });

  // Answers a resource id; the page reads size and pixels through it and then closes it.
  bridge.register_command("plugin:clipboard-manager|read_image",
                          [clipboard, resources, sequence](const Invocation&, Reply reply) {
                            if (!clipboard) return reply(unavailable());
                            sequence->run([clipboard, resources, reply](std::function<void()> done) {
                              clipboard->request_image([reply, resources, done](Result<ClipboardImage> image) {
                                reply(image.ok() ? Answer::json(resources->add(std::move(image).value()))
                                                 : Answer::fail(image.error()));
                                done();
                              });
                            });
                          });

  in_sequence("plugin:clipboard-manager|write_text", [clipboard](const Invocation& call) {
    if (!clipboard) return unavailable();
    auto text = arg_string(call, "text");
    if (!text.ok()) return Answer::fail(text.error());
    return Answer::from(clipboard->write_text(text.value()));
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

  bridge.register_sync("plugin:image|size", [resources](const Invocation& call) {
    auto rid = arg_rid(call);
    if (!rid.ok()) return Answer::fail(rid.error());
    auto image = resources->get<const RgbaImage>(rid.value());
    if (!image.ok()) return Answer::fail(image.error());
    return Answer::json(Json{{"width", image.value()->width}, {"height", image.value()->height}});
  });

  bridge.register_sync("plugin:image|rgba", [resources](const Invocation& call) {
    auto rid = arg_rid(call);
    if (!rid.ok()) return Answer::fail(rid.error());
    auto image = resources->get<const RgbaImage>(rid.value());
    if (!image.ok()) return Answer::fail(image.error());
    const auto& rgba = image.value()->rgba;
    return Answer::raw_bytes(std::string(reinterpret_cast<const char*>(rgba.data()), rgba.size()));
  });

  attach_resources_plugin(app);
  attach_image_conversion(app);
}

}  // namespace qb
