/* The quickest Parvane there can be, the far end of the receiver figures: a
 * pseudo-terminal whose slave is linked at LINK, which answers every list
 * line (177 ... LF) with ACK the moment its LF is in, and the upload request
 * (180 ... LF) with every line of LIST_FILE at once, then EOT. It keeps no
 * list and checks nothing: any program that is slower than this is slower
 * than the device. It serves one client after another until SIGTERM or
 * SIGINT, and then prints "acknowledged N uploads M" on standard output.
 *   instant_device LINK [LIST_FILE] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stopping = 0;
static void Stop(int signal_number) {
    (void)signal_number;
    stopping = 1;
}

/* Writes all of it, waiting for room; 0 when the client went away. */
static int WriteAll(int fd, const char* bytes, size_t count) {
    while (count > 0 && !stopping) {
        ssize_t done = write(fd, bytes, count);
        if (done > 0) {
            bytes += done;
            count -= (size_t)done;
            continue;
        }
        if (done < 0 && (errno == EINTR)) continue;
        if (done < 0 && errno == EAGAIN) {
            struct pollfd room = {fd, POLLOUT, 0};
            if (poll(&room, 1, 5000) <= 0) return 0;
            continue;
        }
        return 0;
    }
    return count == 0;
}

static char* ReadWhole(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (!file) {
        perror(path);
        exit(2);
    }
    size_t capacity = 1 << 16, used = 0;
    char* data = malloc(capacity);
    for (;;) {
        if (used == capacity) data = realloc(data, capacity *= 2);
        if (!data) exit(2);
        size_t got = fread(data + used, 1, capacity - used, file);
        if (got == 0) break;
        used += got;
    }
    fclose(file);
    if (used == capacity) data = realloc(data, capacity + 1);
    if (!data) exit(2);
    data[used++] = 4; /* EOT ends the upload */
    *size = used;
    return data;
}

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: instant_device LINK [LIST_FILE]\n");
        return 2;
    }
    size_t upload_size = 1;
    char* upload = argc == 3 ? ReadWhole(argv[2], &upload_size) : strdup("\x04");

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("posix_openpt");
        return 3;
    }
    const char* slave = ptsname(master);
    /* Raw from the start: a client that writes before it sets its mode is not echoed. */
    int first = open(slave, O_RDWR | O_NOCTTY);
    struct termios mode;
    if (first >= 0 && tcgetattr(first, &mode) == 0) {
        cfmakeraw(&mode);
        mode.c_cflag |= CLOCAL | CREAD;
        tcsetattr(first, TCSANOW, &mode);
    }
    if (first >= 0) close(first);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0) inotify_add_watch(watch, slave, IN_OPEN);
    unlink(argv[1]);
    if (symlink(slave, argv[1]) != 0) {
        perror(argv[1]);
        return 3;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    long acknowledged = 0, uploads = 0;
    int in_line = 0, upload_asked = 0;
    char chunk[65536];
    while (!stopping) {
        struct pollfd ready[2] = {{master, POLLIN, 0}, {watch, POLLIN, 0}};
        if (poll(ready, watch >= 0 ? 2 : 1, 200) < 0 && errno != EINTR) break;
        if (ready[1].revents & POLLIN) {
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        if (!(ready[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t got = read(master, chunk, sizeof chunk);
        if (got <= 0) {
            /* No client: wait for the next open of the slave (or look again soon). */
            in_line = upload_asked = 0;
            if (watch >= 0) {
                struct pollfd opened = {watch, POLLIN, 0};
                poll(&opened, 1, 200);
            } else {
                usleep(1000);
            }
            continue;
        }
        for (ssize_t i = 0; i < got; ++i) {
            const unsigned char c = (unsigned char)chunk[i];
            if (c == 177 && !in_line) {
                in_line = 1;
            } else if (c == 180 && !in_line) {
                upload_asked = 1;
            } else if (c == '\n') {
                if (in_line) {
                    ++acknowledged;
                    WriteAll(master, "\x06", 1);
                } else if (upload_asked) {
                    ++uploads;
                    WriteAll(master, upload, upload_size);
                }
                in_line = upload_asked = 0;
            }
        }
    }
    unlink(argv[1]);
    printf("acknowledged %ld uploads %ld\n", acknowledged, uploads);
    free(upload);
    return 0;
}
