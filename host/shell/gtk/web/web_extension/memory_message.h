#pragma once
// Shared by the host and the page process's extension (C): the message that asks the page process
// to give its free memory back, the folder, beside the program, that the extension is built into,
// and the resident size each side logs before and after.
#include <stdio.h>
#include <unistd.h>

#define QB_RETURN_FREE_MEMORY_MESSAGE "quillbox-return-free-memory"
#define QB_WEB_EXTENSIONS_FOLDER "web-extensions"

/** This process's resident size in KiB, or -1 when /proc cannot tell. */
static inline long qb_resident_kib(void) {
  long size = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  int read = fscanf(statm, "%ld %ld", &size, &resident);
  fclose(statm);
  return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}
