#include "gtk/web/page_launch_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>

#include "gtk/web/launch_shapes.h"
#include "ground/log.h"

namespace qb::gtk {
namespace {

struct Taken {
  GSubprocessLauncher* launcher;
  int source, target;
};

std::mutex taken_mutex;
std::vector<Taken> taken;  // the descriptors handed to launchers not yet spawned
std::set<std::string> unknown_shapes;  // logged once each

// The engine series whose launches these are.
bool made_for_this_engine() {
  static const bool made_for = [] {
    const unsigned major = webkit_get_major_version(), minor = webkit_get_minor_version();
    if (major == 2 && minor == 50) return true;
    log::warn("[WINDOW] WebKitGTK {}.{}.{} is not the series its process launches were fenced for (2.50): they are "
              "left as the engine makes them",
              major, minor, webkit_get_micro_version());
    return false;
  }();
  return made_for;
}

const char* process_name(EngineProcess process) {
  return process == EngineProcess::Network ? "network process" : "page process";
}

// One launch's hold on the process's end of the pid socket; freed once both its watches are done.
struct Hold {
  int fd;
  EngineProcess process;
  int watches = 2;
};

void release(Hold* hold) {
  if (--hold->watches == 0) delete hold;
}

void let_go(Hold* hold) {
  if (hold->fd < 0) return;
  close(hold->fd);
  hold->fd = -1;
}

// The engine closed its end: it has read a pid (or dropped the launch).
gboolean on_engine_done(gint, GIOCondition, gpointer data) {
  auto* hold = static_cast<Hold*>(data);
  let_go(hold);
  release(hold);
  return G_SOURCE_REMOVE;
}

constexpr guint kReapAfterSeconds = 60;

// The message the process would have sent, sent by a child that ends at once: the engine reads its
// pid from the message's credentials. Only calls safe after a fork in a program with threads.
bool report_in_place_of(int fd) {
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    char byte = 0;
    _exit(send(fd, &byte, 1, MSG_NOSIGNAL) == 1 ? 0 : 1);
  }
  g_timeout_add_seconds(kReapAfterSeconds, [](gpointer pid) -> gboolean {
    return waitpid(GPOINTER_TO_INT(pid), nullptr, WNOHANG) == 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }, GINT_TO_POINTER(child));
  return true;
}

void on_process_ended(GObject*, GAsyncResult*, gpointer data) {
  auto* hold = static_cast<Hold*>(data);
  if (hold->fd >= 0) {
    pollfd peer{hold->fd, 0, 0};
    bool engine_done = poll(&peer, 1, 0) == 1 && (peer.revents & (POLLHUP | POLLERR));
    int unread = 0;
    // What the process sent and the engine has not read yet is still counted against the process's end.
    if (!engine_done && ioctl(hold->fd, SIOCOUTQ, &unread) == 0 && unread == 0) {
      if (report_in_place_of(hold->fd))
        log::warn("[WINDOW] The web engine's {} ended before it reported itself: reported in its place, so that the "
                  "engine takes it as a process that crashed",
                  process_name(hold->process));
      else
        // The hold stays: let go, the engine would read the end it cannot survive.
        log::error("[WINDOW] The web engine's {} ended before it reported itself, and could not be reported in its "
                   "place: its launch stays pending",
                   process_name(hold->process));
    }
  }
  release(hold);
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace
}  // namespace qb::gtk

using qb::gtk::Hold;

extern "C" void g_subprocess_launcher_take_fd(GSubprocessLauncher* launcher, gint source_fd, gint target_fd) {
  static auto take = qb::gtk::real<void (*)(GSubprocessLauncher*, gint, gint)>("g_subprocess_launcher_take_fd");
  {
    std::lock_guard lock(qb::gtk::taken_mutex);
    qb::gtk::taken.push_back({launcher, source_fd, target_fd});
  }
  take(launcher, source_fd, target_fd);
}

extern "C" GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher, const gchar* const* argv,
                                                     GError** error) {
  static auto spawn = qb::gtk::real<GSubprocess* (*)(GSubprocessLauncher*, const gchar* const*, GError**)>(
      "g_subprocess_launcher_spawnv");
  using qb::gtk::EngineProcess;
  int held = -1;
  EngineProcess process = EngineProcess::Unknown;
  {
    std::lock_guard lock(qb::gtk::taken_mutex);
    auto& taken = qb::gtk::taken;
    bool engines = false;
    for (const auto& fd : taken) engines = engines || fd.launcher == launcher;
    if (engines && qb::gtk::made_for_this_engine()) {
      std::vector<std::string_view> args;
      for (auto arg = argv; arg && *arg; ++arg) args.emplace_back(*arg);
      qb::gtk::LaunchShape shape = qb::gtk::launch_shape(args);
      process = shape.process;
      if (shape.pid_socket >= 0) {
        for (const auto& fd : taken) {
          if (fd.launcher == launcher && fd.target == shape.pid_socket && held < 0)
            held = fcntl(fd.source, F_DUPFD_CLOEXEC, 3);
        }
      } else if (process == EngineProcess::Unknown && qb::gtk::unknown_shapes.insert(shape.name).second) {
        qb::log::warn("[WINDOW] A launch of the web engine in a shape not known ({}) is left as the engine made it: "
                      "a process of it that ends before it reports itself ends the program",
                      shape.name);
      }
    }
    std::erase_if(taken, [launcher](const qb::gtk::Taken& fd) { return fd.launcher == launcher; });
  }
  GSubprocess* spawned = spawn(launcher, argv, error);
  if (held < 0) return spawned;
  if (!spawned) {
    close(held);
    return spawned;
  }
  auto* hold = new Hold{held, process};
  g_unix_fd_add(held, GIOCondition(G_IO_HUP | G_IO_ERR), qb::gtk::on_engine_done, hold);
  g_subprocess_wait_async(spawned, nullptr, qb::gtk::on_process_ended, hold);
  return spawned;
}
