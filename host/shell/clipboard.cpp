#include "clipboard.h"

#include "app.h"
#include "resources.h"

namespace qb {
namespace {

Answer unavailable() { return Answer::fail(std::string(clipboard_errors::kUnavailable)); }

}  // namespace

void attach_clipboard_plugin(App& app) {
  std::shared_ptr<Clipboard> clipboard = app.services().clipboard;
  auto resources = ResourceTable::of(app);
  CommandBridge& bridge = app.bridge();

  bridge.register_command("plugin:clipboard-manager|read_text", [clipboard](const Invocation&, Reply reply) {
    if (!clipboard) return reply(unavailable());
    clipboard->request_text([reply](Result<std::string> text) {
      reply(text.ok() ? Answer::json(std::move(text).value()) : Answer::fail(text.error()));
    });
  });

  // Answers a resource id; the page reads size and pixels through it and then closes it.
  bridge.register_command("plugin:clipboard-manager|read_image",
                          [clipboard, resources](const Invocation&, Reply reply) {
                            if (!clipboard) return reply(unavailable());
                            clipboard->request_image([reply, resources](Result<ClipboardImage> image) {
                              if (!image.ok()) return reply(Answer::fail(image.error()));
                              reply(Answer::json(resources->add(std::move(image).value())));
                            });
                          });

  bridge.register_sync("plugin:clipboard-manager|write_text", [clipboard](const Invocation& call) {
    if (!clipboard) return unavailable();
    auto text = arg_string(call, "text");
    if (!text.ok()) return Answer::fail(text.error());
    return Answer::from(clipboard->write_text(text.value()));
  });

  // The PNG file travels as the raw request body, never as JSON.
  bridge.register_sync("plugin:clipboard-manager|write_image", [clipboard](const Invocation& call) {
    if (!clipboard) return unavailable();
    if (!call.raw)
      return Answer::fail(invalid_args_text(call.command, "image", "expected the PNG file as the raw request body"));
    return Answer::from(clipboard->write_image(call.body));
  });

  bridge.register_sync("plugin:clipboard-manager|clear", [clipboard](const Invocation&) {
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
}

}  // namespace qb
