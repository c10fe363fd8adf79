/* Runs a command and writes its peak memory, the most of it resident at
 * once (getrusage's ru_maxrss, in KiB), to a file: the memory tests hold
 * natjoin's peak against its budget. A program of its own, so that the
 * measured process starts small: a child forked from a larger one (a
 * shell, python) counts the parent's pages in its peak until it execs.
 * usage: peak_memory FILE COMMAND [ARG]...; exits with the command's
 * status, or 128 and the signal's number when a signal ended it. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: peak_memory FILE COMMAND [ARG]...\n");
    return 2;
  }
  pid_t child = fork();
  if (child < 0) {
    perror("peak_memory: fork");
    return 2;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror("peak_memory: exec");
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) < 0) {
    perror("peak_memory: wait4");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == NULL || fprintf(out, "%ld\n", usage.ru_maxrss) < 0 || fclose(out) != 0) {
    perror("peak_memory: writing the peak");
    return 2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
