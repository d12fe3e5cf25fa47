/* peak_memory PROGRAM [ARGUMENT...]: runs the program and prints its peak
 * resident memory in KiB (ru_maxrss of wait4) on standard output; exits with
 * the program's exit code. Linux carries a process's peak over exec from the
 * memory it had before, so a program spawned straight from a large process
 * (Python) reports that process's size; this helper is small and static and
 * forks the program itself. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: peak_memory PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return 2;
  printf("%ld\n", usage.ru_maxrss);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
