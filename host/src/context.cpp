#include "context.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "bridge/acl.h"
#include "bridge/csp.h"
#include "clipboard/image.h"
#include "manifest_data.h"  // generated: the manifest text and the icons

namespace qb {
namespace {

constexpr std::size_t kContextThreadStackBytes = 8 * 1024 * 1024;

SemVer parse_version(const std::string& text) {
  SemVer v;
  std::sscanf(text.c_str(), "%d.%d.%d", &v.major, &v.minor, &v.patch);
  return v;
}

MainWindowConfig window_from(const nlohmann::json& w) {
  MainWindowConfig c;
  c.label = w.value("label", c.label);
  c.create = w.value("create", c.create);
  c.url = w.value("url", c.url);
  c.title = w.value("title", c.title);
  c.width = w.value("width", c.width);
  c.height = w.value("height", c.height);
  c.min_width = w.value("minWidth", c.min_width);
  c.min_height = w.value("minHeight", c.min_height);
  c.center = w.value("center", c.center);
  c.resizable = w.value("resizable", c.resizable);
  c.maximizable = w.value("maximizable", c.maximizable);
  c.minimizable = w.value("minimizable", c.minimizable);
  c.closable = w.value("closable", c.closable);
  c.fullscreen = w.value("fullscreen", c.fullscreen);
  c.maximized = w.value("maximized", c.maximized);
  c.visible = w.value("visible", c.visible);
  c.focus = w.value("focus", c.focus);
  c.focusable = w.value("focusable", c.focusable);
  c.decorations = w.value("decorations", c.decorations);
  c.transparent = w.value("transparent", c.transparent);
  c.shadow = w.value("shadow", c.shadow);
  c.always_on_top = w.value("alwaysOnTop", c.always_on_top);
  c.always_on_bottom = w.value("alwaysOnBottom", c.always_on_bottom);
  c.visible_on_all_workspaces = w.value("visibleOnAllWorkspaces", c.visible_on_all_workspaces);
  c.skip_taskbar = w.value("skipTaskbar", c.skip_taskbar);
  c.content_protected = w.value("contentProtected", c.content_protected);
  c.drag_drop_enabled = w.value("dragDropEnabled", c.drag_drop_enabled);
  c.incognito = w.value("incognito", c.incognito);
  c.use_https_scheme = w.value("useHttpsScheme", c.use_https_scheme);
  c.zoom_hotkeys_enabled = w.value("zoomHotkeysEnabled", c.zoom_hotkeys_enabled);
  c.browser_extensions_enabled = w.value("browserExtensionsEnabled", c.browser_extensions_enabled);
  return c;
}

}  // namespace

AppContext build_app_context() {
  // The manifest is data of the program, fixed at build time: a parse failure is a build defect and
  // fails the context thread.
  auto manifest = nlohmann::json::parse(kManifestJson);
  AppContext ctx;
  ctx.identity.product_name = manifest.at("productName").get<std::string>();
  ctx.identity.version = manifest.at("version").get<std::string>();
  ctx.identity.identifier = manifest.at("identifier").get<std::string>();
  ctx.frontend_dist = manifest.at("build").value("frontendDist", ctx.frontend_dist);
  ctx.dev_url = manifest.at("build").value("devUrl", ctx.dev_url);
  for (const auto& w : manifest.at("app").at("windows")) ctx.windows.push_back(window_from(w));
  ctx.installer_icons = manifest.at("bundle").at("icon").get<std::vector<std::string>>();
  const auto& deep_link = manifest.at("plugins").at("deep-link");
  ctx.deep_link.desktop_schemes = deep_link.at("desktop").at("schemes").get<std::vector<std::string>>();
  for (const auto& m : deep_link.at("mobile")) {
    ctx.deep_link.mobile.push_back({m.value("appLink", false), m.value("host", ""),
                                    m.at("scheme").get<std::vector<std::string>>()});
  }
  ctx.package.name = ctx.identity.product_name;
  ctx.package.version = parse_version(ctx.identity.version);
  ctx.package.authors = kAuthors;
  ctx.package.description = manifest.at("package").value("description", "");
  ctx.package.crate_name = manifest.at("package").value("name", "");
  ctx.csp = build_csp_directives();
  ctx.assets = std::make_shared<const AssetTable>(embedded_page_assets());
  ctx.permissions = program_permission_tables();
  auto icon = decode_png(kDefaultWindowIconPng, sizeof kDefaultWindowIconPng);
  if (!icon.ok()) throw std::runtime_error("default window icon: " + icon.error());
  ctx.default_window_icon = std::move(icon).value();
  return ctx;
}

AppContext context_creation_thread() { return build_app_context(); }

namespace {

struct ThreadJob {
  const std::function<AppContext()>* body;
  std::optional<AppContext> result;
};

void* run_job(void* data) {
  auto* job = static_cast<ThreadJob*>(data);
  try {
    job->result = (*job->body)();
  } catch (...) {
    job->result.reset();
  }
  return nullptr;
}

}  // namespace

AppContext create_context_on_thread(const std::function<AppContext()>& body) {
  ThreadJob job{&body, std::nullopt};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStackBytes);
  pthread_t thread;
  int created = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(created));
    std::exit(101);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the generated application context failed during creation\n");
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace qb
