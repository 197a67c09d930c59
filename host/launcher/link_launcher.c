/* The desktop's handler of quillbox: links. The system starts it with the link on its command line,
   which every local user can read in /proc/<pid>/cmdline, and a sign-in link carries the user's
   tokens. It clears them first thing, moves its links into the environment of the program
   (link_arguments.h), which only the user can read, and runs the program: the large program, whose
   libraries take long to load, never has a link on its command line.

   "First thing" is before the C library's own start-up too: that asks the processor what it offers
   (CPUID, slow under a hypervisor) and left the tokens readable for about half a millisecond, long
   enough for a reader scanning /proc to catch a third of the starts. So the program's entry point
   is `early_entry`, which moves each link's query and fragment into private memory and clears them
   in place, using nothing that needs the C library or the relocations it applies, then goes on to
   the C library's `_start`. */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "link_arguments.h"

extern char** environ;

/* Code that runs before the C library has started: no stack guard, no loop turned into a call of it. */
#define EARLY __attribute__((no_stack_protector, optimize("no-tree-loop-distribute-patterns")))

/* The links' queries and fragments, each ended by a zero, in the order of the links. An argument is
   at most 32 pages; what does not fit is cleared by `main` instead. Untouched pages cost nothing. */
static char tails[1 << 17];
static int tails_taken = 0;

EARLY static int is_link(const char* arg) {
  static const char scheme[] = "quillbox:";
  for (size_t i = 0; i + 1 < sizeof scheme; ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != scheme[i]) return 0;
  }
  return 1;
}

EARLY static size_t secret_start(const char* link) {
  size_t cut = 0;
  while (link[cut] && link[cut] != '?' && link[cut] != '#') ++cut;
  return cut;
}

/* Called from the entry point with the stack the kernel made: argc, then argv. */
EARLY __attribute__((used, visibility("hidden"))) void take_link_secrets(long* stack) {
  long argc = stack[0];
  char** argv = (char**)(stack + 1);
  size_t at = 0;
  for (long i = 1; i < argc; ++i) {
    if (!is_link(argv[i])) continue;
    volatile char* secret = argv[i] + secret_start(argv[i]);
    size_t length = 0;
    while (secret[length]) ++length;
    if (length + 1 > sizeof tails - at) return;
    for (size_t j = 0; j < length; ++j) {
      tails[at++] = secret[j];
      secret[j] = 0;
    }
    tails[at++] = 0;
    ++tails_taken;
  }
}

#if defined(__x86_64__)
/* %rdx (an exit function from a dynamic loader, none here) and the stack pointer go to `_start` as
   they came. Elsewhere the build keeps the C library's entry point, and `main` clears the links. */
__asm__(".text\n.globl early_entry\n.hidden early_entry\n.type early_entry,@function\nearly_entry:\n"
        "  mov %rsp, %rdi\n  push %rdx\n  push %rdi\n  call take_link_secrets\n  pop %rdi\n  pop %rdx\n"
        "  jmp _start\n");
#endif

/* The whole of the `index`th link of the command line: what is left of it and its tail. */
static char* whole_link(const char* left, int index, const char** next_tail) {
  const char* tail = "";
  if (index < tails_taken) {
    tail = *next_tail;
    *next_tail += strlen(tail) + 1;
  }
  size_t size = strlen(left) + strlen(tail) + 1;
  char* link = malloc(size);
  if (link) snprintf(link, size, "%s%s", left, tail);
  return link;
}

/* "NAME=" and every link as a netstring; NULL when memory ran out. Clears what the entry point could
   not keep. */
static char* links_variable(int argc, char** argv) {
  static const char prefix[] = QUILLBOX_LINK_ARGUMENTS_VARIABLE "=";
  size_t size = sizeof prefix;
  size_t used = 0;
  char* value = malloc(size);
  if (!value) return NULL;
  used = (size_t)snprintf(value, size, "%s", prefix);
  const char* next_tail = tails;
  int index = 0;
  for (int i = 1; i < argc; ++i) {
    if (!is_link(argv[i])) continue;
    char* link = whole_link(argv[i], index++, &next_tail);
    if (!link) return NULL;
    memset(argv[i] + secret_start(argv[i]), 0, strlen(argv[i] + secret_start(argv[i])));
    size_t length = strlen(link);
    size += length + 24;
    char* grown = realloc(value, size);
    if (!grown) return NULL;
    value = grown;
    used += (size_t)snprintf(value + used, size - used, "%zu:%s,", length, link);
    free(link);
  }
  return value;
}

/* The program: beside this one in a build folder, else in bin/ of the prefix this is installed in
   (PREFIX/lib/quillbox/quillbox-link). Never one found on the PATH. */
static int find_program(char* path, size_t size) {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return 0;
  self[length] = '\0';
  char* slash = strrchr(self, '/');
  if (!slash) return 0;
  *slash = '\0';
  static const char* const places[] = {"/quillbox", "/../../bin/quillbox"};
  char place[PATH_MAX];
  for (size_t i = 0; i < sizeof places / sizeof places[0]; ++i) {
    if ((size_t)snprintf(place, sizeof place, "%s%s", self, places[i]) >= sizeof place) continue;
    if (size >= PATH_MAX && realpath(place, path) && access(path, X_OK) == 0) return 1;
  }
  snprintf(path, size, "%s", self);
  return 0;
}

int main(int argc, char** argv) {
  char* variable = links_variable(argc, argv);
  if (!variable) {
    fputs("quillbox-link: out of memory\n", stderr);
    return 1;
  }

  char program[PATH_MAX];
  if (!find_program(program, sizeof program)) {
    fprintf(stderr, "quillbox-link: no program at %s/quillbox nor at %s/../../bin/quillbox\n", program, program);
    return 1;
  }

  /* The program gets what is not a link on its command line, and the links in its environment only
     (a variable of that name from outside is replaced). */
  char** args = calloc((size_t)argc + 1, sizeof *args);
  size_t count = 0;
  while (environ && environ[count]) ++count;
  char** env = calloc(count + 2, sizeof *env);
  if (!args || !env) {
    fputs("quillbox-link: out of memory\n", stderr);
    return 1;
  }
  int taken = 0;
  args[taken++] = program;
  for (int i = 1; i < argc; ++i)
    if (!is_link(argv[i])) args[taken++] = argv[i];
  static const char name[] = QUILLBOX_LINK_ARGUMENTS_VARIABLE "=";
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i)
    if (strncmp(environ[i], name, sizeof name - 1) != 0) env[kept++] = environ[i];
  if (strcmp(variable, name) != 0) env[kept++] = variable;

  execve(program, args, env);
  fprintf(stderr, "quillbox-link: cannot run %s: %s\n", program, strerror(errno));
  return 1;
}
