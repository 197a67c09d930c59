#include "engine_quirks.h"

#include <dlfcn.h>

#include <glib.h>

namespace qb::gtk {

void apply_web_engine_quirks() {
  g_setenv(kSystemAllocatorVariable, "1", FALSE);
  if (auto* period = static_cast<double*>(dlsym(RTLD_DEFAULT, "pas_scavenger_period_in_milliseconds")))
    *period = 1000;
  g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

}  // namespace qb::gtk
