#include "commands/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "storage/atomic_file.h"
#include "bridge/percent_decoding.h"
#include "ground/private_files.h"
#include "commands/scope.h"

namespace qb {
namespace {

Result<WriteOptions> read_options(const Invocation& call) {
  WriteOptions options;
  auto it = call.headers.find("options");
  if (it == call.headers.end() || it->second.empty()) return options;
  auto bad = [&](std::string_view reason) { return make_error(invalid_args_text(call.command, "options", reason)); };
  auto parse = [](std::string_view text) {
    auto parsed = parse_json_limited(text);
    return parsed.ok() ? std::move(parsed).value() : nlohmann::json(nlohmann::json::value_t::discarded);
  };
  nlohmann::json given = parse(it->second);
  if (given.is_discarded()) {
    auto decoded = percent_decode_utf8(it->second);
    if (decoded) given = parse(*decoded);
  }
  if (given.is_null()) return options;
  if (given.is_discarded() || !given.is_object()) return bad("expected a JSON object");
  auto flag = [&](const char* key, bool& into) -> Status {
    auto found = given.find(key);
    if (found == given.end() || found->is_null()) return ok_status();
    if (!found->is_boolean()) return bad(fmt::format("`{}` must be a boolean", key));
    into = found->get<bool>();
    return ok_status();
  };
  if (Status s = flag("append", options.append); !s.ok()) return make_error(s.error());
  if (Status s = flag("create", options.create); !s.ok()) return make_error(s.error());
  if (Status s = flag("createNew", options.create_new); !s.ok()) return make_error(s.error());
  if (given.contains("baseDir") && !given["baseDir"].is_null()) return bad("a base directory is not supported");
  return options;
}

}  // namespace

Status write_file(const FileScope& scope, const std::filesystem::path& path, std::string_view bytes,
                  const WriteOptions& options) {
  namespace fs = std::filesystem;
  auto open_failed = [&](const std::string& reason) {
    return make_error(fmt::format("failed to open file at path: {} with error: {}", path.string(), reason));
  };
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == ".." || path.string().find('\0') != std::string::npos)
    return make_error(forbidden_path_text(path));
  // The folder is opened once and the file opened inside it without following a link, and the scope
  // checks the folder that was really opened: a link swapped in after the check leads nowhere.
  fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return make_error(forbidden_path_text(path));
  std::error_code ec;
  fs::path opened = fs::read_symlink(fmt::format("/proc/self/fd/{}", folder.get()), ec);
  if (ec) return make_error(forbidden_path_text(path));
  if (Status admitted = scope.check_canonical(opened / name, path); !admitted.ok()) return admitted;
  int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (options.append ? O_APPEND : O_TRUNC);
  // A file the user saves where they chose follows their own umask, not the program's private one.
  bool created = options.create || options.create_new;
  UniqueFd file(::openat(folder.get(), name.c_str(), flags | (created ? O_CREAT | O_EXCL : 0), 0644));
  if (file.get() < 0 && errno == EEXIST && !options.create_new) {
    created = false;
    file = UniqueFd(::openat(folder.get(), name.c_str(), flags, 0644));
  }
  if (file.get() < 0) return open_failed(std::strerror(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return open_failed("not a regular file");
  if (created) ::fchmod(file.get(), 0644 & ~starting_umask());
  int fd = file.release();
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string reason = std::strerror(errno);
      ::close(fd);
      return make_error(fmt::format("failed to write bytes to file at path: {} with error: {}", path.string(), reason));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0)
    return make_error(fmt::format("failed to write bytes to file at path: {} with error: {}", path.string(), std::strerror(errno)));
  return ok_status();
}

void attach_fs_plugin(App& app) {
  auto scope = file_scope(app);
  app.bridge().register_sync("plugin:fs|write_file", [scope](const Invocation& call) -> Answer {
    if (!call.raw) return Answer::fail("unexpected invoke body: the file's content must be sent as raw bytes");
    auto header = call.headers.find("path");
    if (header == call.headers.end()) return Answer::fail("missing file path");
    auto path = percent_decode_utf8(header->second);
    if (!path || path->empty())
      return Answer::fail(invalid_args_text(call.command, "path", "expected a percent-encoded path"));
    QB_TRY(options, read_options(call));
    return Answer::from(write_file(*scope, *path, call.body, options));
  });
}

}  // namespace qb
