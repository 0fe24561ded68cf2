// amici_peak_rss FILE COMMAND...: runs COMMAND, writes its peak resident
// memory in KiB to FILE, and ends as it ended.  The end-to-end tests run
// amici through it, since their own wait for a child cannot tell: a child
// forked from the test program starts with all of its memory counted as
// resident, and an exec keeps that peak.  Forked from this small program,
// amici's figure is its own.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: amici_peak_rss FILE COMMAND...\n");
    return 125;
  }
  const pid_t pid = fork();
  if (pid < 0) return 125;
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return 125;
  }
  std::FILE* figure = std::fopen(argv[1], "w");
  if (figure == nullptr ||
      std::fprintf(figure, "%ld\n", static_cast<long>(usage.ru_maxrss)) < 0 ||
      std::fclose(figure) != 0) {
    return 125;
  }
  if (WIFSIGNALED(status)) {
    // Ends by the same signal, so that the caller sees what it saw.
    signal(WTERMSIG(status), SIG_DFL);
    kill(getpid(), WTERMSIG(status));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
