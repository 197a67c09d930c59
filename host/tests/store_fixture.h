#pragma once
// What the store's tests share: the file the page's settings live in, loading a store through the
// page's command, and the names a folder holds.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "service_fixture.h"

namespace qb::testing {

inline constexpr const char* kFile = "app-store.json";

inline std::uint64_t load(ServiceFixture& f, const std::string& path = kFile, Json options = nullptr) {
  Json args = {{"path", path}};
  if (!options.is_null()) args["options"] = options;
  Answer answer = f.call("plugin:store|load", args);
  EXPECT_EQ(answer.kind, Answer::Kind::Json) << shown(answer);
  return answer.value.is_number() ? answer.value.get<std::uint64_t>() : 0;
}

inline std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace qb::testing
