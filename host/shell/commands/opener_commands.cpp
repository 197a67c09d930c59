#include "commands/service_commands.h"

#include "services/opener.h"
#include "app/app.h"
#include "ground/log.h"
#include "bridge/optional_args.h"
#include "commands/scope.h"

namespace qb {

namespace {

// The URL up to its first "?" or "#": sign-in addresses carry a state in the query, so failures name
// a URL only this far.
std::string url_without_query_and_fragment(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

// The backend's failure text names the URL it was given; it leaves here with the URL cut.
std::string without_url_secrets(std::string text, const std::string& url) {
  const std::string cut = url_without_query_and_fragment(url);
  if (url.empty() || cut == url) return text;
  for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at + cut.size()))
    text.replace(at, url.size(), cut);
  return text;
}

}  // namespace

void attach_opener_plugin(App& app) {
  auto opener = app.services().opener;
  std::weak_ptr<App> weak = app.shared_from_this();
  app.bridge().register_sync("plugin:opener|open_url", [opener, weak](const Invocation& call) -> Answer {
    QB_TRY(url, arg_string(call, "url"));
    QB_TRY(with, arg_optional_string(call, "with"));
    auto self = weak.lock();
    if (!self) return Answer::fail("application is gone");
    std::string application = with.value_or("");
    if (Status allowed = check_open_url(self->context(), url, application); !allowed.ok())
      return Answer::fail(allowed.error());
    if (!application.empty()) return Answer::fail(url_refusal_text(url, application));
    if (!opener) return Answer::fail("no URL opener is available");
    Status opened = opener->open_url(url);
    if (opened.ok()) return Answer::from(opened);
    std::string failure = without_url_secrets(opened.error(), url);
    log::error("[OPENER] Failed to open {}: {}", url_without_query_and_fragment(url), failure);
    return Answer::fail(failure);
  });
}

}  // namespace qb
