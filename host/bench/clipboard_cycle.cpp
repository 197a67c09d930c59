// Times watcher cycles against the real GTK clipboard, with whatever the clipboard of $DISPLAY holds
// (tests/bench/clipboard.mjs puts a 3840x2160 image there). Prints one JSON line:
// {"first_ms":..,"mean_ms":..,"max_ms":..,"cpu_ms":..,"cycles":..,"events":..}; cpu_ms is the CPU time of
// the whole process (watcher thread and main loop) per cycle after the first.
//
//   quillbox_bench_clipboard [cycles]

#include <gtk/gtk.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "clipboard_poller.h"
#include "gtk/x11/clipboard_gtk.h"
#include "gtk/gtk_loop.h"
#include "ground/log.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  qb::log::set_stdout(false);

  qb::gtk::GtkLoop loop;
  auto clipboard = std::make_shared<qb::gtk::GtkClipboardService>(loop);
  int events = 0;
  double first_ms = 0, total_ms = 0, max_ms = 0, cpu_ms = 0;
  auto process_cpu_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  };

  // The watcher runs on a thread of its own, as in the program; the main thread serves the clipboard.
  std::thread watcher_thread([&] {
    qb::ClipboardWatcher watcher(clipboard, [&](const std::string& event, const qb::Json&) {
      if (event == "clipboard-changed") ++events;
      return qb::ok_status();
    });
    using clock = std::chrono::steady_clock;
    double cpu_start = 0;
    for (int i = 0; i <= cycles; ++i) {
      auto start = clock::now();
      watcher.run_cycle();
      double ms = std::chrono::duration<double, std::milli>(clock::now() - start).count();
      if (i == 0) {
        first_ms = ms;  // fetches, decodes and hashes the image
        cpu_start = process_cpu_ms();
        continue;
      }
      total_ms += ms;
      max_ms = std::max(max_ms, ms);
      // A short pause, so that the main loop is idle between cycles as it is between real ones.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    cpu_ms = (process_cpu_ms() - cpu_start) / cycles;
    loop.quit(0);
  });
  loop.run();
  watcher_thread.join();
  std::printf("{\"first_ms\":%.3f,\"mean_ms\":%.3f,\"max_ms\":%.3f,\"cpu_ms\":%.4f,\"cycles\":%d,\"events\":%d}\n",
              first_ms, total_ms / cycles, max_ms, cpu_ms, cycles, events);
  return 0;
}
