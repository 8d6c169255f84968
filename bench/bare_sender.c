/* The plainest peer of the Parvane, the yardstick of the transfer figures:
 *   bare_sender send DEVICE FILE     each non-empty line of FILE as 177, the
 *                                    line, CR LF; wait for ACK; next
 *   bare_sender receive DEVICE FILE  180 CR LF, then every line up to EOT into FILE
 * It prints the lines moved and the seconds taken. No screen, no checks
 * beyond what a working line needs. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        ssize_t done = write(fd, bytes, count);
        if (done < 0 && errno == EINTR) continue;
        if (done < 0 && errno == EAGAIN) {
            struct pollfd room = {fd, POLLOUT, 0};
            poll(&room, 1, 1000);
            continue;
        }
        if (done <= 0) {
            perror("write");
            exit(1);
        }
        bytes += done;
        count -= (size_t)done;
    }
}

/* Blocks until bytes arrive; gives how many were read. */
static ssize_t ReadSome(int fd, char* buffer, size_t size) {
    for (;;) {
        struct pollfd ready = {fd, POLLIN, 0};
        if (poll(&ready, 1, 5000) <= 0) {
            fprintf(stderr, "bare_sender: nothing for 5 s\n");
            exit(1);
        }
        ssize_t got = read(fd, buffer, size);
        if (got > 0) return got;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        fprintf(stderr, "bare_sender: the line went away\n");
        exit(1);
    }
}

static long Send(int fd, FILE* in) {
    static char line[32768 + 3];
    char answer[256];
    long lines = 0;
    while (fgets(line + 1, sizeof line - 3, in)) {
        size_t length = strcspn(line + 1, "\r\n");
        if (length == 0) continue;
        line[0] = (char)177;
        memcpy(line + 1 + length, "\r\n", 2);
        WriteAll(fd, line, length + 3);
        for (;;) {
            ssize_t got = ReadSome(fd, answer, sizeof answer);
            if (memchr(answer, 6, (size_t)got)) break;
        }
        ++lines;
    }
    return lines;
}

static long Receive(int fd, FILE* out) {
    char chunk[4096];
    long lines = 0;
    WriteAll(fd, "\xb4\r\n", 3);
    for (;;) {
        ssize_t got = ReadSome(fd, chunk, sizeof chunk);
        for (ssize_t i = 0; i < got; ++i) {
            char c = chunk[i];
            if (c == 4) return lines;
            if (c == '\n') continue;
            if (c == '\r') {
                fputs("\r\n", out);
                ++lines;
                continue;
            }
            fputc(c, out);
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 4 || (strcmp(argv[1], "send") != 0 && strcmp(argv[1], "receive") != 0)) {
        fprintf(stderr, "usage: bare_sender send|receive DEVICE FILE\n");
        return 2;
    }
    const int sending = strcmp(argv[1], "send") == 0;
    int fd = open(argv[2], O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        perror(argv[2]);
        return 3;
    }
    struct termios mode;
    if (tcgetattr(fd, &mode) == 0) {
        cfmakeraw(&mode);
        mode.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &mode);
    }
    FILE* file = fopen(argv[3], sending ? "rb" : "wb");
    if (!file) {
        perror(argv[3]);
        return 4;
    }
    const double started = Now();
    const long lines = sending ? Send(fd, file) : Receive(fd, file);
    const double seconds = Now() - started;
    fclose(file);
    close(fd);
    printf("%ld %.6f\n", lines, seconds);
    return 0;
}
