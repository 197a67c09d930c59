#include "gtk/web/bridge_scheme.h"

#include <utility>

#include <libsoup/soup.h>

#include "bridge/assets.h"
#include "ground/json_text.h"
#include "ground/log.h"

namespace qb::gtk {

std::string origin_of(const char* uri) {
  if (!uri) return {};
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  std::string origin = std::string(g_uri_get_scheme(parsed)) + "://";
  if (const char* host = g_uri_get_host(parsed)) origin += host;
  if (g_uri_get_port(parsed) > 0) origin += ":" + std::to_string(g_uri_get_port(parsed));
  return origin;
}

namespace {

std::string path_of(const char* uri) {
  // Everything after the authority: the asset server strips query and fragment itself.
  std::string text = uri ? uri : "";
  auto scheme_end = text.find("://");
  if (scheme_end == std::string::npos) return "/";
  auto path_start = text.find('/', scheme_end + 3);
  return path_start == std::string::npos ? "/" : text.substr(path_start);
}

// The response of a call whose answer waits in the handoff: its body is the token.
constexpr const char* kHandoffType = "application/x-quillbox-handoff";
std::string read_all(GInputStream* stream) {
  std::string body;
  if (!stream) return body;
  char buffer[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return body;
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* owned = new std::string(std::move(body));
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                       [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  g_autoptr(GInputStream) input = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(input, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(soup_headers, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void serve_page_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* app = static_cast<App*>(data);
  const auto& context = app->context();
  std::string path = path_of(webkit_uri_scheme_request_get_uri(request));
  if (!context.assets) {
    finish(request, 500, "text/plain", "asset not found: " + path, {{"Access-Control-Allow-Origin", kOwnOrigin}});
    return;
  }
  AssetResponse answer = serve_asset(*context.assets, context.csp, path, kOwnOrigin,
                                     [](const std::string& line) { log::debug("{}", line); });
  finish(request, answer.status, answer.content_type, std::string(answer.body.begin(), answer.body.end()),
         answer.headers);
}

// JSON and error answers travel as JSON text; a large one waits in the handoff and the response
// carries only its token, which the page redeems through the script-message reply (far cheaper
// than the scheme's response for megabytes of text). Raw bytes always come in the response.
void answer_bridge(WebKitURISchemeRequest* request, Answer answer, AnswerHandoff* handoff,
                   const std::string& page) {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Access-Control-Allow-Origin", kOwnOrigin},
      {"Access-Control-Expose-Headers", "Content-Type"},
  };
  if (answer.kind == Answer::Kind::Bytes) {
    finish(request, 200, "application/octet-stream", std::move(answer.bytes), headers);
    return;
  }
  const int status = answer.kind == Answer::Kind::Error ? 400 : 200;
  if (answer.kind == Answer::Kind::Error) answer.value = answer.error;
  std::string text = json_text(answer.value);
  if (handoff && !page.empty() && text.size() >= AnswerHandoff::kMinBytes) {
    finish(request, status, kHandoffType, handoff->hold(page, std::move(text)), headers);
    return;
  }
  finish(request, status, "application/json", std::move(text), headers);
}

struct BridgeSchemeData {
  App* app;
  BridgeCaller caller;
};

void serve_bridge_call(WebKitURISchemeRequest* request, gpointer data) {
  auto* bridge_data = static_cast<BridgeSchemeData*>(data);
  App& app = *bridge_data->app;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);

  if (method && g_strcmp0(method, "OPTIONS") == 0) {
    finish(request, 204, "text/plain", "",
           {{"Access-Control-Allow-Origin", kOwnOrigin},
            {"Access-Control-Allow-Methods", "POST"},
            {"Access-Control-Allow-Headers", "*"},
            {"Access-Control-Max-Age", "600"}});
    return;
  }

  // The caller is the page of the requesting web view; a frame of another origin says so in Origin.
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  std::string origin = origin_of(view ? webkit_web_view_get_uri(view) : nullptr);
  if (request_headers) {
    if (const char* sent = soup_message_headers_get_one(request_headers, "Origin")) origin = sent;
  }
  if (!view || view != bridge_data->caller.view()) {
    answer_bridge(request, Answer::fail("unknown caller"), nullptr, {});
    return;
  }

  BridgeRequest call;
  call.method = method ? method : "";
  call.path = path_of(webkit_uri_scheme_request_get_uri(request));
  call.window = bridge_data->caller.window;
  call.origin = origin;
  if (request_headers) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, request_headers);
    const char *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      g_autofree char* key = g_ascii_strdown(name, -1);
      call.headers[key] = value;
    }
  }
  std::string page;
  if (auto it = call.headers.find("x-quillbox-page"); it != call.headers.end()) page = it->second;
  // Only the page's own calls have a body worth reading.
  if (call.method == "POST" && !page.empty()) {
    g_autoptr(GInputStream) body_stream = webkit_uri_scheme_request_get_http_body(request);
    call.body = read_all(body_stream);
  }

  g_object_ref(request);
  EventLoop* loop = &app.loop();
  AnswerHandoff* handoff = bridge_data->caller.handoff;
  Reply reply = [request, loop, handoff, page](Answer answer) {
    auto done = [request, handoff, page, answer = std::move(answer)]() mutable {
      answer_bridge(request, std::move(answer), handoff, page);
      g_object_unref(request);
    };
    if (loop->on_main_thread()) done();
    else loop->post(std::move(done));
  };
  bridge_data->caller.note_activity();
  app.bridge().receive(std::move(call), std::move(reply));
}

}  // namespace

void register_page_schemes(WebKitWebContext* context, App& app, BridgeCaller caller) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, kBridgeScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kBridgeScheme);
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page_asset, &app, nullptr);
  auto* bridge_data = new BridgeSchemeData{&app, std::move(caller)};
  webkit_web_context_register_uri_scheme(context, kBridgeScheme, serve_bridge_call, bridge_data,
                                         [](gpointer p) { delete static_cast<BridgeSchemeData*>(p); });
}

}  // namespace qb::gtk
