/* A GigE Vision camera for the tests, as a real one is out of the box:
 * aravis's fake camera, carrying the MAC of its network interface (the
 * fake's own bootstrap says 00:00:00:00:00:00), beside a responder of our
 * own that does what the fake does not: it answers a discovery that allows
 * a broadcast acknowledge from a host outside its network (which the fake
 * cannot reach), and it takes FORCEIP_CMD, readdressing its interface and
 * starting the fake camera again there.
 *
 *   test-camera INTERFACE ADDRESS/PREFIX SERIAL [--no-forceip-ack]
 *
 * Run it as root in a network namespace of its own (fake-gige-network.sh):
 * it changes INTERFACE's address. --no-forceip-ack makes a camera that
 * never acknowledges FORCEIP_CMD. SIGHUP is a power cycle: the camera is
 * back at its own address, its memory blank. */
#include <arv.h>

#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#define GVCP_PORT 3956

static const char *interface_name;
static const char *serial;
static uint32_t address; /* host byte order */
static int prefix;
static uint8_t mac[6];
static ArvGvFakeCamera *fake;
static volatile sig_atomic_t power_cycled;

static void on_hangup(int signal)
{
    (void)signal;
    power_cycled = 1;
}

static uint32_t mask_of(int bits)
{
    return bits == 0 ? 0 : 0xffffffffu << (32 - bits);
}

static void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void read_mac(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq request;
    memset(&request, 0, sizeof request);
    snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface_name);
    if (fd < 0 || ioctl(fd, SIOCGIFHWADDR, &request) != 0) {
        perror("test-camera: the interface's MAC");
        exit(1);
    }
    memcpy(mac, request.ifr_hwaddr.sa_data, 6);
    close(fd);
}

/* The fake camera at the current address, its bootstrap saying the MAC and
 * the address configuration. */
static void start_fake(void)
{
    char text[16];
    struct in_addr in = {htonl(address)};
    inet_ntop(AF_INET, &in, text, sizeof text);
    fake = arv_gv_fake_camera_new_full(text, serial, NULL);
    if (!fake || !arv_gv_fake_camera_is_running(fake)) {
        fprintf(stderr, "test-camera: the fake camera does not start at %s\n", text);
        exit(1);
    }
    ArvFakeCamera *camera = arv_gv_fake_camera_get_fake_camera(fake);
    uint8_t registers[8] = {0, 0, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]};
    arv_fake_camera_write_memory(camera, 0x0008, sizeof registers, registers);
    uint8_t mask[4];
    put32(mask, mask_of(prefix));
    arv_fake_camera_write_memory(camera, 0x0034, sizeof mask, mask);
}

static void set_address(uint32_t ip, int bits)
{
    char command[256];
    struct in_addr in = {htonl(ip)};
    char text[16];
    inet_ntop(AF_INET, &in, text, sizeof text);
    snprintf(command, sizeof command, "ip addr flush dev %s && ip addr add %s/%d dev %s", interface_name, text, bits,
             interface_name);
    if (system(command) != 0) {
        fprintf(stderr, "test-camera: %s failed\n", command);
        exit(1);
    }
    address = ip;
    prefix = bits;
}

static int in_network(uint32_t ip)
{
    return (ip & mask_of(prefix)) == (address & mask_of(prefix));
}

static void answer(int fd, const uint8_t *packet, size_t size, uint32_t ack, const struct sockaddr_in *from,
                   int broadcast)
{
    struct sockaddr_in to = *from;
    if (broadcast)
        to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    uint8_t reply[8 + 0xf8];
    memset(reply, 0, sizeof reply);
    reply[2] = (uint8_t)(ack >> 8);
    reply[3] = (uint8_t)ack;
    reply[6] = packet[6];
    reply[7] = packet[7];
    (void)size;
    size_t length = 8;
    if (ack == 0x0003) {
        arv_fake_camera_read_memory(arv_gv_fake_camera_get_fake_camera(fake), 0, 0xf8, reply + 8);
        put32(reply + 8 + 0x24, address);
        reply[5] = 0xf8;
        length += 0xf8;
    }
    if (sendto(fd, reply, length, 0, (const struct sockaddr *)&to, sizeof to) < 0)
        perror("test-camera: an acknowledgement");
}

int main(int argc, char *argv[])
{
    if (argc < 4) {
        fputs("usage: test-camera INTERFACE ADDRESS/PREFIX SERIAL [--no-forceip-ack]\n", stderr);
        return 2;
    }
    interface_name = argv[1];
    serial = argv[3];
    const int no_ack = argc > 4 && strcmp(argv[4], "--no-forceip-ack") == 0;
    char text[32];
    snprintf(text, sizeof text, "%s", argv[2]);
    char *slash = strchr(text, '/');
    struct in_addr in;
    if (!slash || inet_pton(AF_INET, (*slash = 0, text), &in) != 1) {
        fputs("test-camera: ADDRESS/PREFIX, such as 169.254.3.4/16\n", stderr);
        return 2;
    }
    signal(SIGCHLD, SIG_DFL);
    read_mac();
    const uint32_t own = ntohl(in.s_addr);
    const int own_prefix = atoi(slash + 1);
    set_address(own, own_prefix);
    start_fake();
    struct sigaction hangup;
    memset(&hangup, 0, sizeof hangup);
    hangup.sa_handler = on_hangup;
    sigaction(SIGHUP, &hangup, NULL);

    /* Broadcasts to the GVCP port, beside the fake camera's own socket. */
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface_name, (socklen_t)strlen(interface_name));
    struct sockaddr_in all = {.sin_family = AF_INET, .sin_port = htons(GVCP_PORT)};
    all.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (bind(fd, (const struct sockaddr *)&all, sizeof all) != 0) {
        perror("test-camera: the discovery socket");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        if (power_cycled) {
            power_cycled = 0;
            g_clear_object(&fake);
            set_address(own, own_prefix);
            start_fake();
        }
        struct pollfd in_fd = {fd, POLLIN, 0};
        if (poll(&in_fd, 1, 100) <= 0)
            continue;
        uint8_t packet[1500];
        struct sockaddr_in from;
        socklen_t length = sizeof from;
        const ssize_t n = recvfrom(fd, packet, sizeof packet, 0, (struct sockaddr *)&from, &length);
        if (n < 8 || packet[0] != 0x42)
            continue;
        const uint16_t command = (uint16_t)(packet[2] << 8 | packet[3]);
        const int broadcast_allowed = (packet[1] & 0x10) != 0;
        const uint32_t source = ntohl(from.sin_addr.s_addr);
        if (command == 0x0002 && !in_network(source) && broadcast_allowed) {
            answer(fd, packet, (size_t)n, 0x0003, &from, 1);
        } else if (command == 0x0004 && n >= 8 + 56 && memcmp(packet + 8 + 2, mac, 6) == 0 && !no_ack) {
            const uint32_t ip = get32(packet + 8 + 20);
            const uint32_t mask = get32(packet + 8 + 36);
            if (ip == 0)
                continue; /* its own configuration again: not modelled */
            int bits = 0;
            while (bits < 32 && (mask & (0x80000000u >> bits)))
                ++bits;
            g_clear_object(&fake);
            set_address(ip, bits);
            start_fake();
            answer(fd, packet, (size_t)n, 0x0005, &from, !in_network(source) && broadcast_allowed);
        }
    }
}
