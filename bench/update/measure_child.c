/* measure_child PROGRAM [ARGS...]: runs the program with this environment, waits for it,
   prints its peak resident memory in KiB and ends with its exit code (128 when it did not
   end normally, 127 when it could not be started).

   A child's peak (ru_maxrss) is never below the resident size of the process that started
   it: the kernel counts the starting process's memory up to the exec. So the program is
   started from this helper, a small program of its own (linked statically where it can
   be), not from a benchmark that holds a package and two trees; `measure_child /bin/true`
   reads the floor that remains. */
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        fputs("usage: measure_child PROGRAM [ARGS...]\n", stderr);
        return 127;
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ) != 0) return 127;
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 127;
    printf("%ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
