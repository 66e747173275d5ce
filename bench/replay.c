/* The floor of the streaming figure: the same emulator requests a zvr run
 * made, sent at the same moments by the smallest client there is. It reads
 * "MILLISECONDS<TAB>REQUEST" lines, sends each request at its time after the
 * start (requests closer than 2 ms follow each other at once) and reads
 * its answer line, and prints the CPU seconds it used
 * between FROM and TO milliseconds.
 * Usage: replay SOCKET RECORDING FROM TO */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static double cpu_seconds(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

static char answer[1 << 20];
static size_t held;

static int read_answer(int fd) {
    for (;;) {
        char *end = memchr(answer, '\n', held);
        if (end != NULL) {
            size_t used = (size_t)(end - answer) + 1;
            memmove(answer, answer + used, held - used);
            held -= used;
            return 0;
        }
        if (held == sizeof answer)
            return -1;
        ssize_t n = recv(fd, answer + held, sizeof answer - held, 0);
        if (n <= 0)
            return -1;
        held += (size_t)n;
    }
}

int main(int argc, char **argv) {
    if (argc < 5)
        return 2;
    const double from = atof(argv[3]), to = atof(argv[4]);
    FILE *recording = fopen(argv[2], "r");
    if (recording == NULL)
        return 1;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    if (connect(fd, (struct sockaddr *)&address, sizeof address) != 0)
        return 1;
    static char line[1 << 16];
    const double start = now_ms();
    double cpu_from = -1, cpu_to = -1;
    while (fgets(line, sizeof line, recording) != NULL) {
        char *tab = strchr(line, '\t');
        if (tab == NULL)
            continue;
        const double at = atof(line);
        /* The recording went through a proxy that spread each burst of
         * requests out; only the pauses between bursts are kept. */
        double wait = at - (now_ms() - start);
        if (wait > 2.0) {
            struct timespec ts = {(time_t)(wait / 1000), (long)((wait - (time_t)(wait / 1000) * 1000) * 1e6)};
            nanosleep(&ts, NULL);
        }
        if (cpu_from < 0 && at >= from)
            cpu_from = cpu_seconds();
        if (cpu_to < 0 && at >= to)
            cpu_to = cpu_seconds();
        const char *request = tab + 1;
        size_t length = strlen(request);
        if (send(fd, request, length, MSG_NOSIGNAL) != (ssize_t)length || read_answer(fd) != 0)
            return 1;
    }
    if (cpu_from < 0)
        cpu_from = cpu_seconds();
    if (cpu_to < 0)
        cpu_to = cpu_seconds();
    printf("%.6f\n", cpu_to - cpu_from);
    close(fd);
    return 0;
}
