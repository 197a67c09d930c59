#include "ground/launch_arguments.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ground/own_environment.h"

namespace qb::launch_arguments {
namespace {

// Plain pointers, zero before any initialiser runs: `take` may run before this file's own.
char** g_addresses = nullptr;
char** g_copies = nullptr;
int g_count = 0;
// The links the launcher handed over in the environment (link_arguments.h), copied.
char** g_handed = nullptr;
int g_handed_count = 0;

bool is_link(const char* arg) {
  static constexpr char kScheme[] = "quillbox:";
  for (std::size_t i = 0; i + 1 < sizeof kScheme; ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// Splits netstrings ("LEN:BYTES," each) into copies; false, with nothing kept, when `value` is not that.
bool split_netstrings(const char* value, char*** items, int* count) {
  std::size_t total = 0;
  for (const char* at = value; *at; ++total) {
    char* end = nullptr;
    if (*at < '0' || *at > '9') return false;
    unsigned long long length = std::strtoull(at, &end, 10);
    if (*end != ':' || length > std::strlen(end + 1) || end[1 + length] != ',') return false;
    at = end + 2 + length;
  }
  auto** copies = static_cast<char**>(std::calloc(total + 1, sizeof(char*)));
  if (!copies) std::abort();
  int taken = 0;
  for (const char* at = value; *at;) {
    char* end = nullptr;
    std::size_t length = std::strtoull(at, &end, 10);
    copies[taken] = strndup(end + 1, length);
    if (!copies[taken++]) std::abort();
    at = end + 2 + length;
  }
  *items = copies;
  *count = taken;
  return true;
}

// Takes the launcher's links out of the environment at once: no program this one starts inherits them.
// Before the C library's own initialiser `environ` is not set yet: the entry leaves `envp`, the array
// that becomes `environ`, in place.
void take_handed_links(char** envp) {
  static constexpr char kPrefix[] = QUILLBOX_LINK_ARGUMENTS_VARIABLE "=";
  for (char** entry = envp; entry && *entry;) {
    if (std::strncmp(*entry, kPrefix, sizeof kPrefix - 1) != 0) {
      ++entry;
      continue;
    }
    char* value = *entry + sizeof kPrefix - 1;
    if (!g_handed && !split_netstrings(value, &g_handed, &g_handed_count))
      std::fputs("Quillbox: " QUILLBOX_LINK_ARGUMENTS_VARIABLE " is not a list of netstrings; its links are ignored\n", stderr);
    std::memset(value, 0, std::strlen(value));
    for (char** rest = entry; *rest; ++rest) rest[0] = rest[1];
  }
}

}  // namespace

void take(int argc, char** argv, char** envp) {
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
  take_handed_links(envp);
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
  for (int i = 0; i < g_handed_count; ++i) texts.emplace_back(g_handed[i]);
  return texts;
}

void forget_for_tests() {
  for (int i = 0; i < g_count; ++i) std::free(g_copies[i]);
  std::free(g_copies);
  std::free(g_addresses);
  g_addresses = g_copies = nullptr;
  g_count = 0;
  for (int i = 0; i < g_handed_count; ++i) std::free(g_handed[i]);
  std::free(g_handed);
  g_handed = nullptr;
  g_handed_count = 0;
}

}  // namespace qb::launch_arguments
