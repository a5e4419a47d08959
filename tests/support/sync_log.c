/* A library preloaded into the tool by the durability tests: it logs each fsync,
 * sync_file_range and rename the tool makes, one line each, to the file named by
 * AMBRELL_SYNC_LOG ("fsync PATH", "writeback PATH", "rename FROM TO", the synced file named by
 * what its descriptor opens), then makes the call itself. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void Log(const char* what, const char* a, const char* b) {
    const char* log = getenv("AMBRELL_SYNC_LOG");
    if (log == NULL) return;
    char line[8400];
    const int n = snprintf(line, sizeof line, "%s %s%s%s\n", what, a, b[0] != '\0' ? " " : "", b);
    const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (n > 0) {
        const ssize_t written = write(fd, line, (size_t)n); /* a lost line fails the test */
        (void)written;
    }
    close(fd);
}

static void DescriptorPath(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
}

int fsync(int fd) {
    char path[4096];
    DescriptorPath(fd, path, sizeof path);
    Log("fsync", path, "");
    int (*real)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return real(fd);
}

int sync_file_range(int fd, off64_t offset, off64_t bytes, unsigned int flags) {
    char path[4096];
    DescriptorPath(fd, path, sizeof path);
    Log("writeback", path, "");
    int (*real)(int, off64_t, off64_t, unsigned int) =
        (int (*)(int, off64_t, off64_t, unsigned int))dlsym(RTLD_NEXT, "sync_file_range");
    return real(fd, offset, bytes, flags);
}

int rename(const char* from, const char* to) {
    Log("rename", from, to);
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}
