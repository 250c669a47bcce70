/* The plain client a user would otherwise write: blocking TCP sockets, one request frame re-numbered per read.
 *
 *   hmi_plain_client HOST REQUEST_HEX latency N            prints N round-trip times in ns, one a line
 *   hmi_plain_client HOST REQUEST_HEX pipelined T W SECS   T threads, one connection each, W reads in
 *                                                          flight per thread (replies taken in bulk,
 *                                                          requests sent in bulk); "reads seconds"
 *
 * REQUEST_HEX is the library's own 56-byte read request, so both send the same bytes; seq1 (bytes 2-3)
 * and seq2 (byte 30) are set per request. Each connection opens with the 56-byte INIT exchange.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#define FRAME 56

static const char* host;
static uint8_t request[FRAME];
static int window;
static double seconds;

static uint64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static int send_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0) return -1;
        p += k;
        n -= (size_t)k;
    }
    return 0;
}

static int recv_all(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = recv(fd, p, n, 0);
        if (k <= 0) return -1;
        p += k;
        n -= (size_t)k;
    }
    return 0;
}

static int open_connection(void) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = {0};
    to.sin_family = AF_INET;
    to.sin_port = htons(60008);
    if (inet_pton(AF_INET, host, &to.sin_addr) != 1) return -1;
    if (connect(fd, (struct sockaddr*)&to, sizeof to) != 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    uint8_t init[FRAME] = {0};
    if (send_all(fd, init, FRAME) != 0 || recv_all(fd, init, FRAME) != 0) return -1;
    return fd;
}

static void number(uint8_t* frame, unsigned seq) {
    frame[2] = (uint8_t)seq;
    frame[3] = 0;
    frame[30] = (uint8_t)seq;
}

/* Reads one whole reply frame (56 bytes plus its text_len). */
static int read_reply(int fd) {
    uint8_t head[FRAME];
    static __thread uint8_t rest[65536];
    if (recv_all(fd, head, FRAME) != 0) return -1;
    size_t extra = (size_t)(head[4] | (head[5] << 8));
    return extra > 0 ? recv_all(fd, rest, extra) : 0;
}

/* Keeps `window` reads in flight: takes whatever replies have arrived in one recv, and sends as many
 * new requests in one send. */
static void* pipelined(void* out) {
    int fd = open_connection();
    if (fd < 0) {
        perror("connect");
        exit(1);
    }
    static __thread uint8_t in[1 << 17];
    static __thread uint8_t burst[256 * FRAME];
    size_t have = 0;
    unsigned seq = 1;
    uint64_t done = 0;
    int in_flight = 0;
    int refill = window;
    const uint64_t end = now_ns() + (uint64_t)(seconds * 1e9);
    int ending = 0;
    while (1) {
        if (!ending && now_ns() >= end) ending = 1;
        if (ending) refill = 0;
        for (int i = 0; i < refill; ++i, ++seq) {
            memcpy(burst + (size_t)i * FRAME, request, FRAME);
            number(burst + (size_t)i * FRAME, seq);
        }
        if (refill > 0 && send_all(fd, burst, (size_t)refill * FRAME) != 0) exit(1);
        in_flight += refill;
        refill = 0;
        if (in_flight == 0) break;
        ssize_t k = recv(fd, in + have, sizeof in - have, 0);
        if (k <= 0) exit(1);
        have += (size_t)k;
        size_t off = 0;
        while (have - off >= FRAME) {
            size_t need = FRAME + (size_t)(in[off + 4] | (in[off + 5] << 8));
            if (have - off < need) break;
            off += need;
            ++done;
            --in_flight;
            ++refill;
        }
        memmove(in, in + off, have - off);
        have -= off;
    }
    close(fd);
    *(uint64_t*)out = done;
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 5 || strlen(argv[2]) != 2 * FRAME) {
        fprintf(stderr, "usage: %s HOST REQUEST_HEX latency N | pipelined THREADS WINDOW SECONDS\n", argv[0]);
        return 2;
    }
    host = argv[1];
    for (int i = 0; i < FRAME; ++i) {
        unsigned v;
        sscanf(argv[2] + 2 * i, "%2x", &v);
        request[i] = (uint8_t)v;
    }
    if (strcmp(argv[3], "latency") == 0) {
        const long n = atol(argv[4]);
        int fd = open_connection();
        if (fd < 0) {
            perror("connect");
            return 1;
        }
        uint64_t* samples = calloc((size_t)n, sizeof *samples);
        uint8_t frame[FRAME];
        memcpy(frame, request, FRAME);
        for (long i = -200; i < n; ++i) {   /* 200 warm-up reads */
            number(frame, (unsigned)(i + 200));
            const uint64_t t0 = now_ns();
            if (send_all(fd, frame, FRAME) != 0 || read_reply(fd) != 0) return 1;
            if (i >= 0) samples[i] = now_ns() - t0;
        }
        for (long i = 0; i < n; ++i) printf("%llu\n", (unsigned long long)samples[i]);
        close(fd);
        return 0;
    }
    if (strcmp(argv[3], "pipelined") == 0 && argc >= 7) {
        const int threads = atoi(argv[4]);
        window = atoi(argv[5]);
        seconds = atof(argv[6]);
        pthread_t ts[64];
        uint64_t counts[64] = {0};
        const uint64_t t0 = now_ns();
        for (int i = 0; i < threads && i < 64; ++i) pthread_create(&ts[i], NULL, pipelined, &counts[i]);
        uint64_t total = 0;
        for (int i = 0; i < threads && i < 64; ++i) {
            pthread_join(ts[i], NULL);
            total += counts[i];
        }
        printf("%llu %.6f\n", (unsigned long long)total, (double)(now_ns() - t0) / 1e9);
        return 0;
    }
    fprintf(stderr, "unknown mode %s\n", argv[3]);
    return 2;
}
