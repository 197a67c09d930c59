#include "gtk/web/engine_quirks.h"

#include <dlfcn.h>
#include <link.h>

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "ground/own_environment.h"

namespace qb::gtk {
namespace {

// libpas's period, in milliseconds as a double, of the engine versions it was measured with.
constexpr const char* kScavengerPeriod = "pas_scavenger_period_in_milliseconds";
constexpr double kMeasuredDefaultMs = 100;
constexpr double kSlowerMs = 1000;
struct EngineSeries {
  unsigned major, minor;
};
constexpr EngineSeries kMeasuredSeries[] = {{2, 50}};

// Written only where it is the variable measured: a data object of a double's size, holding the
// default seen. A version check alone would trust a symbol that a backport changed.
std::string slow_the_scavenger() {
  const unsigned major = webkit_get_major_version(), minor = webkit_get_minor_version();
  const std::string version = fmt::format("{}.{}.{}", major, minor, webkit_get_micro_version());
  bool measured = false;
  for (const EngineSeries& series : kMeasuredSeries) measured = measured || (series.major == major && series.minor == minor);
  if (!measured)
    return fmt::format("WebKitGTK {} is not a version its allocator's period was measured with (2.50): left as it is",
                       version);
  void* address = dlsym(RTLD_DEFAULT, kScavengerPeriod);
  Dl_info info{};
  void* entry = nullptr;
  const auto* symbol = static_cast<const ElfW(Sym)*>(nullptr);
  if (address && dladdr1(address, &info, &entry, RTLD_DL_SYMENT)) symbol = static_cast<const ElfW(Sym)*>(entry);
  if (!symbol || ELF64_ST_TYPE(symbol->st_info) != STT_OBJECT || symbol->st_size != sizeof(double))
    return fmt::format("WebKitGTK {} has no allocator period of the kind measured: left as it is", version);
  auto* period = static_cast<double*>(address);
  if (*period != kMeasuredDefaultMs)
    return fmt::format("WebKitGTK {}'s allocator period is {} ms, not the {} ms measured: left as it is", version,
                       *period, kMeasuredDefaultMs);
  *period = kSlowerMs;
  return {};
}

}  // namespace

std::string apply_web_engine_quirks() {
  set_own_variable(OwnVariable::kSystemAllocator, "1");
  set_own_variable(OwnVariable::kNoMemoryPressureMonitor, "1");
  set_own_variable(OwnVariable::kSkiaCpuRendering, "1");
  return slow_the_scavenger();
}

}  // namespace qb::gtk
