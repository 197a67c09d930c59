#pragma once

#include "app_builder.h"

namespace qb {

// The fourteen platform services, in the order they are wired in.
void add_platform_plugins(AppBuilder& builder);

}  // namespace qb
