#include "gtk/web/page_launch_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <gio/gio.h>
#include <glib-unix.h>

#include "life/log.h"

namespace qb::gtk {
namespace {

struct Taken {
  GSubprocessLauncher* launcher;
  int source, target;
};

std::mutex taken_mutex;
std::vector<Taken> taken;  // the descriptors handed to launchers not yet spawned
std::function<void()> unreported_handler;

constexpr const char* kPageProcess = "/WebKitWebProcess";

// The 2.50 series' page process: its path, its identifier, the connection's and the pid socket's numbers.
bool is_page_process(const gchar* const* argv) {
  if (!argv || !argv[0] || !argv[1] || !argv[2] || !argv[3] || argv[4]) return false;
  std::size_t length = std::strlen(argv[0]), suffix = std::strlen(kPageProcess);
  return length > suffix && std::strcmp(argv[0] + length - suffix, kPageProcess) == 0;
}

// One launch's hold on the process's end of the pid socket; freed once both its watches are done.
struct Hold {
  int fd;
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

// The engine closed its end: it has read the pid (or dropped the launch).
gboolean on_engine_done(gint, GIOCondition, gpointer data) {
  auto* hold = static_cast<Hold*>(data);
  let_go(hold);
  release(hold);
  return G_SOURCE_REMOVE;
}

void on_process_ended(GObject*, GAsyncResult*, gpointer data) {
  auto* hold = static_cast<Hold*>(data);
  if (hold->fd >= 0) {
    pollfd peer{hold->fd, 0, 0};
    bool engine_done = poll(&peer, 1, 0) == 1 && (peer.revents & (POLLHUP | POLLERR));
    int unread = 0;
    // What the process sent and the engine has not read yet is still counted against the process's end.
    if (!engine_done && ioctl(hold->fd, SIOCOUTQ, &unread) == 0 && unread == 0) {
      log::warn("[WINDOW] The page process ended before it reported itself to the web engine: its launch is ended "
                "by the program");
      // The hold stays: let go, the engine would read the end it cannot survive.
      if (unreported_handler) unreported_handler();
    }
  }
  release(hold);
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

void set_unreported_launch_handler(std::function<void()> on_unreported) {
  unreported_handler = std::move(on_unreported);
}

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
  int held = -1;
  {
    std::lock_guard lock(qb::gtk::taken_mutex);
    auto& taken = qb::gtk::taken;
    if (qb::gtk::is_page_process(argv)) {
      int target = std::atoi(argv[3]);
      for (const auto& fd : taken) {
        if (fd.launcher == launcher && fd.target == target) held = fcntl(fd.source, F_DUPFD_CLOEXEC, 3);
      }
    }
    std::erase_if(taken, [launcher](const qb::gtk::Taken& fd) { return fd.launcher == launcher; });
  }
  GSubprocess* process = spawn(launcher, argv, error);
  if (held < 0) return process;
  if (!process) {
    close(held);
    return process;
  }
  auto* hold = new Hold{held};
  g_unix_fd_add(held, GIOCondition(G_IO_HUP | G_IO_ERR), qb::gtk::on_engine_done, hold);
  g_subprocess_wait_async(process, nullptr, qb::gtk::on_process_ended, hold);
  return process;
}
