/* peak_memory FILE PROGRAM ARGS...: runs the program and writes its peak resident memory in
 * KiB to FILE; exits with the program's status (128 + the signal that ended it).
 *
 * A child's peak counts what its process held before it started the program, so the test
 * that measures the tool starts this small program first rather than forking itself. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) return 127;
    const pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) return 127;
    FILE* out = fopen(argv[1], "w");
    if (out == NULL) return 127;
    fprintf(out, "%ld\n", usage.ru_maxrss);
    fclose(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
