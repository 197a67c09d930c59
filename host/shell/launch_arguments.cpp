#include "launch_arguments.h"

#include <cstdlib>
#include <cstring>

namespace qb::launch_arguments {
namespace {

// Plain pointers, zero before any initialiser runs: `take` may run before this file's own.
char** g_addresses = nullptr;
char** g_copies = nullptr;
int g_count = 0;

bool is_link(const char* arg) {
  static constexpr char kScheme[] = "quillbox:";
  for (std::size_t i = 0; i + 1 < sizeof kScheme; ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

}  // namespace

void take(int argc, char** argv) {
  if (g_addresses || argc <= 0) return;
  auto count = static_cast<std::size_t>(argc);
  auto** addresses = static_cast<char**>(std::calloc(count, sizeof(char*)));
  auto** copies = static_cast<char**>(std::calloc(count, sizeof(char*)));
  if (!addresses || !copies) std::abort();
  for (std::size_t i = 0; i < count; ++i) {
    addresses[i] = argv[i];
    copies[i] = strdup(argv[i]);
    if (!copies[i]) std::abort();
  }
  g_addresses = addresses;
  g_copies = copies;
  g_count = argc;
  for (int i = 1; i < argc; ++i) {
    char* arg = argv[i];
    if (!is_link(arg)) continue;
    std::size_t cut = std::strcspn(arg, "?#");
    std::memset(arg + cut, 0, std::strlen(arg) - cut);
  }
}

std::vector<std::string> remaining(int argc, char** argv) {
  std::vector<std::string> texts;
  for (int i = 0; i < argc; ++i) {
    const char* text = argv[i];
    for (int j = 0; j < g_count; ++j)
      if (g_addresses[j] == argv[i]) text = g_copies[j];
    texts.emplace_back(text);
  }
  return texts;
}

void forget_for_tests() {
  for (int i = 0; i < g_count; ++i) std::free(g_copies[i]);
  std::free(g_copies);
  std::free(g_addresses);
  g_addresses = g_copies = nullptr;
  g_count = 0;
}

}  // namespace qb::launch_arguments
