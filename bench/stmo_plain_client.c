/* The plain client a user would otherwise write: one blocking UDP socket, a hold command per status. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Keeps a UDP peer supplied with commands: after a start and a version request it blocks on recv
   and answers each accepted status with a packet that repeats its word at offset 8 and its nine
   joint values. put_u32 and get_u32 convert to and from network order, through memcpy because the
   buffers are plain bytes. Only a type 99 packet ends the loop, and the stop follows. */
static void put_u32(uint8_t* p, uint32_t v) { v = htonl(v); memcpy(p, &v, 4); }
static uint32_t get_u32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return ntohl(v); }

int main(int argc, char** argv) {
    if (argc < 2) { fprintf(stderr, "usage: %s HOST\n", argv[0]); return 2; }
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in to = {0};
    to.sin_family = AF_INET;
    to.sin_port = htons(60015);
    inet_pton(AF_INET, argv[1], &to.sin_addr);
    if (connect(fd, (struct sockaddr*)&to, sizeof to) != 0) { perror("connect"); return 1; }
    uint8_t b[2048], out[104];
    put_u32(b, 0); put_u32(b + 4, 3); send(fd, b, 8, 0);   /* start */
    put_u32(b, 6); put_u32(b + 4, 3); send(fd, b, 8, 0);   /* version request */
    for (;;) {
        ssize_t n = recv(fd, b, sizeof b, 0);
        if (n < 8) continue;
        uint32_t type = get_u32(b);
        if (type == 99) break;
        if (type != 0 || n < 132 || !(b[12] & 1)) continue;
        /* Hold: double precision at version 3, the status joints widened. */
        memset(out, 0, sizeof out);
        put_u32(out, 5); put_u32(out + 4, 3); memcpy(out + 8, b + 8, 4);
        out[18] = 1;
        out[26] = 0xFF; out[27] = 0xFF; out[28] = 0x33; out[29] = 0x33; out[30] = 0x33; out[31] = 0x33;
        /* Joint i goes from 4 bytes at 60 + 4 * i to 8 bytes at 32 + 8 * i, most significant
           first; i = 8 ends at 103, the last byte of out. */
        for (int i = 0; i < 9; ++i) {
            uint32_t raw = get_u32(b + 60 + 4 * i);
            float f; memcpy(&f, &raw, 4);
            double d = f; uint64_t r; memcpy(&r, &d, 8);
            for (int k = 0; k < 8; ++k) out[32 + 8 * i + k] = (uint8_t)(r >> (56 - 8 * k));
        }
        send(fd, out, sizeof out, 0);
    }
    put_u32(b, 2); put_u32(b + 4, 3); send(fd, b, 8, 0);   /* stop */
    close(fd);
    return 0;
}
