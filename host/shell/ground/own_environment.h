#pragma once
// The environment variables this program sets, for itself and for the web engine's processes it
// starts. They tune this program's allocators and engine: the programs it starts for the user (the
// browser at sign-in) get none of them. A value the user set before the start stands, for this program
// and for the programs it starts alike.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/link_arguments.h"

namespace qb {

enum class OwnVariable {
  kSystemAllocator,          // the web engine's processes on the C library's allocator (engine_quirks.h)
  kNoMemoryPressureMonitor,  // engine_quirks.h
  kSkiaCpuRendering,         // engine_quirks.h
  kMmapThreshold,            // the C library allocator's fixed thresholds (startup.cpp)
  kTrimThreshold,
};

inline constexpr std::array<std::string_view, 5> kOwnVariableNames = {
    "Malloc", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "WEBKIT_SKIA_ENABLE_CPU_RENDERING", "MALLOC_MMAP_THRESHOLD_",
    "MALLOC_TRIM_THRESHOLD_"};

constexpr std::string_view name_of(OwnVariable variable) {
  return kOwnVariableNames[static_cast<std::size_t>(variable)];
}

// At start, before any other thread: sets the variable unless the environment has it already.
// Answers whether it was set here.
bool set_own_variable(OwnVariable variable, const std::string& value);

// Where the link launcher hands over its links; taken out of the environment at start
// (launch_arguments.h), and never passed on.
inline constexpr char kLinkArgumentsVariable[] = QUILLBOX_LINK_ARGUMENTS_VARIABLE;

// Whether this run may be driven through WebDriver (QUILLBOX_AUTOMATION=1).
bool automation_enabled();

// The variables set here, which a program started for the user must not get.
std::vector<std::string_view> own_variables_set();

// What a program started for the user is started without: the variables set here and the launcher's.
std::vector<std::string_view> variables_kept_from_started_programs();

}  // namespace qb
