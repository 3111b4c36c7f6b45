/* The plain GVCP client a user could write instead: for every camera at
 * once, over one UDP socket each, the same work as tessavo-cli write does:
 * control taken (WRITEREG of the control privilege), the block read
 * (READMEM), 512 bytes written (WRITEMEM) and read back, control given back;
 * one poll loop, no library, no description file.
 *
 *     gvcp_plain ADDRESS IP...
 *
 * Exits 0 when every camera holds the block read back, 1 otherwise. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum { kPort = 3956, kBlock = 512, kTries = 3, kWaitMs = 200 };
enum Step { TakeControl, ReadBefore, Write, Read, GiveBack, Done, Failed };

struct Camera
{
    int fd;
    enum Step step;
    uint16_t id;
    int tries;
    double sentAt;
};

static uint8_t g_block[kBlock];
static uint32_t g_address;

static double nowMs(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1000.0 + (double)t.tv_nsec / 1e6;
}

static void put16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

static void put32(uint8_t *p, uint32_t v)
{
    put16(p, (uint16_t)(v >> 16));
    put16(p + 2, (uint16_t)v);
}

static uint16_t get16(const uint8_t *p)
{
    return (uint16_t)((p[0] << 8) | p[1]);
}

/* The step's command, sent again on each try. */
static void send_step(struct Camera *c)
{
    uint8_t packet[8 + 4 + kBlock];
    size_t length = 0;
    uint16_t command = 0;
    switch (c->step) {
    case TakeControl:
    case GiveBack:
        command = 0x0082; /* WRITEREG_CMD */
        put32(packet + 8, 0x0a00);
        put32(packet + 12, c->step == TakeControl ? 2u : 0u);
        length = 8;
        break;
    case Write:
        command = 0x0086; /* WRITEMEM_CMD */
        put32(packet + 8, g_address);
        memcpy(packet + 12, g_block, kBlock);
        length = 4 + kBlock;
        break;
    case ReadBefore:
    case Read:
        command = 0x0084; /* READMEM_CMD */
        put32(packet + 8, g_address);
        put16(packet + 12, 0);
        put16(packet + 14, kBlock);
        length = 8;
        break;
    default:
        return;
    }
    packet[0] = 0x42;
    packet[1] = 0x01; /* an acknowledge is wanted */
    put16(packet + 2, command);
    put16(packet + 4, (uint16_t)length);
    put16(packet + 6, c->id);
    send(c->fd, packet, 8 + length, 0);
    c->sentAt = nowMs();
}

static void next_step(struct Camera *c, enum Step step)
{
    c->step = step;
    c->tries = 0;
    c->id = (uint16_t)(c->id % 0xfffe + 1);
    send_step(c);
}

static void answered(struct Camera *c)
{
    uint8_t ack[8 + 4 + kBlock];
    const ssize_t n = recv(c->fd, ack, sizeof ack, 0);
    if (n < 8 || get16(ack + 6) != c->id)
        return;
    if (get16(ack) != 0) {
        c->step = Failed;
        return;
    }
    switch (c->step) {
    case TakeControl:
        next_step(c, ReadBefore);
        break;
    case ReadBefore:
        next_step(c, Write);
        break;
    case Write:
        next_step(c, Read);
        break;
    case Read:
        if (n < 12 + kBlock || memcmp(ack + 12, g_block, kBlock) != 0) {
            c->step = Failed;
            return;
        }
        next_step(c, GiveBack);
        break;
    case GiveBack:
        c->step = Done;
        break;
    default:
        break;
    }
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: gvcp_plain ADDRESS IP...\n");
        return 2;
    }
    g_address = (uint32_t)strtoul(argv[1], NULL, 0);
    g_block[0] = 16; /* a 16-byte content behind its length, zeros after */
    for (int i = 0; i < 16; ++i)
        g_block[4 + i] = (uint8_t)(0xa0 + i);
    const int count = argc - 2;
    struct Camera *cameras = calloc((size_t)count, sizeof *cameras);
    struct pollfd *fds = calloc((size_t)count, sizeof *fds);
    if (!cameras || !fds)
        return 1;
    for (int i = 0; i < count; ++i) {
        struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons(kPort)};
        cameras[i].fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (cameras[i].fd < 0 || inet_pton(AF_INET, argv[i + 2], &to.sin_addr) != 1
            || connect(cameras[i].fd, (struct sockaddr *)&to, sizeof to) != 0)
            return 1;
        cameras[i].id = (uint16_t)(i + 1);
        next_step(&cameras[i], TakeControl);
    }
    int left = count;
    while (left > 0) {
        left = 0;
        for (int i = 0; i < count; ++i) {
            fds[i].fd = cameras[i].step < Done ? cameras[i].fd : -1;
            fds[i].events = POLLIN;
            left += cameras[i].step < Done;
        }
        if (left == 0 || poll(fds, (nfds_t)count, 20) < 0)
            break;
        const double now = nowMs();
        for (int i = 0; i < count; ++i) {
            struct Camera *c = &cameras[i];
            if (c->step >= Done)
                continue;
            if (fds[i].revents & POLLIN)
                answered(c);
            else if (now - c->sentAt > kWaitMs) {
                if (++c->tries >= kTries)
                    c->step = Failed;
                else
                    send_step(c);
            }
        }
    }
    int failed = 0;
    for (int i = 0; i < count; ++i)
        failed += cameras[i].step != Done;
    return failed ? 1 : 0;
}
