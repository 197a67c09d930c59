#pragma once
// The command bridge: the only door between the page and the host. Host commands (no prefix) run
// unchecked; platform commands ("plugin:<service>|<command>") are checked against the permission
// tables before their service runs. Both run under the same guard: whatever a body throws becomes the
// call's error answer, and a call is answered once. Calls are started in the order the page made them.

#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ground/result.h"

namespace qb {

using Json = nlohmann::json;

struct Invocation {
  std::string command;
  Json args = Json::object();  // the JSON arguments; an empty object when the body is raw
  std::string body;            // raw request bytes
  bool raw = false;
  std::map<std::string, std::string> headers;  // lower-case names, values as sent
  std::string window = "main";                 // label of the calling window
  std::string origin;                          // origin of the calling page
};

// What goes back to the page: a JSON value, raw bytes, or an error text.
struct Answer {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  Json value;
  std::string bytes;
  std::string error;

  Answer() = default;
  // A failure answers its text, so that QB_TRY returns it from a command body too.
  Answer(Error e) : kind(Kind::Error), error(std::move(e.message)) {}  // NOLINT(google-explicit-constructor)

  static Answer json(Json v) {
    Answer a;
    a.value = std::move(v);
    return a;
  }
  static Answer raw_bytes(std::string b) {
    Answer a;
    a.kind = Kind::Bytes;
    a.bytes = std::move(b);
    return a;
  }
  static Answer fail(std::string e) { return Answer(Error{std::move(e)}); }
  template <class T>
  static Answer from(const Result<T>& r) {
    if (!r.ok()) return fail(r.error());
    if constexpr (std::is_same_v<T, std::monostate>) return json(nullptr);
    else return json(Json(r.value()));
  }
};

// A request as the bridge scheme received it.
struct BridgeRequest {
  std::string method;
  std::string path;  // after the authority: "/" and the percent-encoded command name
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string window = "main";
  std::string origin;
};

// Deepest nesting of arrays and objects a command's arguments may have.
inline constexpr std::size_t kMaxArgumentDepth = 512;

// Parses the JSON text of arguments; past the depth limit, or not JSON, it fails with the reason.
Result<Json> parse_json_limited(std::string_view text, std::size_t max_depth = kMaxArgumentDepth);

// Called once per call, on the main thread; the bridge drops (and logs) any later answer.
using Reply = std::function<void(Answer)>;
using CommandHandler = std::function<void(const Invocation&, Reply)>;

// Decides whether a platform command may run for a window and an origin.
class CommandAcl {
 public:
  virtual ~CommandAcl() = default;
  virtual bool allows(std::string_view command, std::string_view window, std::string_view origin) const = 0;
};

class CommandBridge {
 public:
  explicit CommandBridge(std::string own_origin);

  const std::string& own_origin() const { return own_origin_; }

  void set_acl(std::shared_ptr<const CommandAcl> acl) { acl_ = std::move(acl); }
  // Registers a command's body: a platform command under "plugin:<service>|<command>", a host command
  // (the host's table, which the application's builder registers) under its plain name.
  void register_command(std::string key, CommandHandler handler);
  // The same for a body that answers at once.
  void register_sync(std::string key, std::function<Answer(const Invocation&)> body);
  bool has_command(const std::string& key) const { return commands_.count(key) != 0; }

  // Runs one call now, in the caller's order.
  void dispatch(const Invocation& call, Reply reply) const;

  // A new document of the page has begun: a fresh, random id becomes the current page's and its call
  // order starts at zero. Calls under any other id are refused from now on.
  std::string begin_page();
  // The current page's id, handed out once per page: the page's own script asks for it at document
  // start, before any other script of the page runs.
  std::optional<std::string> take_page_id();

  // Calls from the current page carry a sequence number; a call that arrives early waits until those
  // before it have been started. A call under another id is refused and changes nothing of the order.
  void dispatch_in_order(const std::string& page_instance, std::uint64_t seq, Invocation call, Reply reply);

  // One request of the page's bridge scheme, read and run in page order. A request that names its page
  // and number but cannot be read (arguments that are no JSON object, nested too deep) is answered with
  // its error in its turn, so the calls after it go on. Requests that are not the current page's own
  // calls (not POST, no number, no page id or another one) are refused at once and touch no sequence.
  void receive(BridgeRequest request, Reply reply);

 private:
  struct Pending {
    Invocation call;
    Reply reply;
    std::optional<Answer> refused;  // answered in its turn without running
  };
  void enqueue(const std::string& page_instance, std::uint64_t seq, Pending pending);
  struct Sequence {
    std::uint64_t next = 0;
    std::map<std::uint64_t, Pending> waiting;
  };

  std::string own_origin_;
  std::shared_ptr<const CommandAcl> acl_;
  std::map<std::string, CommandHandler> commands_;
  std::string current_page_;
  bool page_id_taken_ = false;
  Sequence sequence_;
};

// Answers too large for the scheme's response wait here until the page takes them through the web
// view's script-message reply. A hold answers a random token; only the page that made the call
// learns it (in the scheme's response), and each answer is taken once. Safe from any thread.
class AnswerHandoff {
 public:
  // JSON answers of at least this many bytes take the handoff.
  static constexpr std::size_t kMinBytes = 64 * 1024;

  // A hold for a new page instance drops what the pages before it never took.
  std::string hold(const std::string& page_instance, std::string text);
  std::optional<std::string> take(const std::string& token);
  // When the page goes away.
  void drop_all();
  std::size_t held() const;

 private:
  struct Held {
    std::string page;
    std::string text;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Held> held_;
};

// Texts of the bridge itself.
std::string not_found_text(std::string_view command);
std::string not_allowed_text(std::string_view command);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string missing_key_text(std::string_view command, std::string_view key);

// A number written in 1 to 19 decimal digits and nothing else (a header value); nullopt otherwise.
std::optional<std::uint64_t> decimal_number(std::string_view text);

// Argument readers with the bridge's invalid-arguments texts.
Result<std::string> arg_string(const Invocation& call, const char* key);
Result<std::uint64_t> arg_u64(const Invocation& call, const char* key);
Result<bool> arg_bool(const Invocation& call, const char* key);

}  // namespace qb
