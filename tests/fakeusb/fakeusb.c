/* A stand-in for libusb-1.0 that presents USB3 Vision cameras to the real,
 * unmodified aravis: built as libusb-1.0.so.0 and found first through
 * LD_LIBRARY_PATH, inside a test's own namespace. No root, no kernel module,
 * no hardware. It exports the libusb functions that libaravis imports.
 *
 * Cameras: TESSAVO_FAKE_USB_CAMERAS, "vendor:model:serial,...", read at every
 * device list, so a test can change them between enumerations. State that
 * lasts between processes lives in the folder TESSAVO_FAKE_USB_STATE, a file
 * or two per camera (fakeusbcontrol.h writes them for the tests):
 *   SERIAL.mem        the camera's writable memory at 0x7200000 (4 KiB)
 *   SERIAL.claim      locked (flock) by whoever has claimed the camera's
 *                     interfaces: a claim from anyone else fails
 *                     LIBUSB_ERROR_BUSY, as the kernel's does
 *   SERIAL.unplugged  present while the camera is unplugged: it leaves the
 *                     device list, its transfers fail LIBUSB_ERROR_NO_DEVICE
 *                     and a registered DEVICE_LEFT callback is called
 *   SERIAL.plugs      how often it was plugged back: a handle opened before
 *                     stays dead, as on a real bus
 *   SERIAL.denied     present while this user may not open it
 *                     (LIBUSB_ERROR_ACCESS, as without the udev rule)
 *   SERIAL.openfails  holds a libusb error code that opening it fails with
 *                     (LIBUSB_ERROR_IO, _NO_DEVICE, ...), while present
 *   SERIAL.tinyack    present while its bootstrap registers give 12 bytes
 *                     as the largest acknowledgement: a header and no room,
 *                     which makes aravis divide by zero opening it
 *
 * Each camera answers the USB3 Vision control channel over bulk transfers
 * (READMEM and WRITEMEM), with the bootstrap registers, a manifest and a
 * small GenICam file of its own. A keyboard is on the bus too, which a USB3
 * Vision library must leave alone. */

#include <libusb.h>

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Keeps the libusb functions visible even where the build hides symbols by default; the helpers
   are static and stay inside. */
#define EXPORT __attribute__((visibility("default")))

/* readRegisters lays the read-only areas out at these addresses in one buffer, so they must not
   overlap, and those before the GenICam file must end below XML_ADDRESS. The memory at MEMORY_BASE
   lies far above that buffer and comes from a file instead. */
enum {
    MAX_CAMERAS = 16,
    TEXT_SIZE = 128, /* a string descriptor holds at most 126 characters */
    MEMORY_BASE = 0x7200000,
    MEMORY_SIZE = 4096,
    ABRM_SIZE = 0x400,
    SBRM_ADDRESS = 0x1000,
    SIRM_ADDRESS = 0x2000,
    REGION_SIZE = 0x100,
    MANIFEST_ADDRESS = 0x3000,
    XML_ADDRESS = 0x10000,
    MAX_COMMAND = 2048,  /* a write's command carries its data */
    MAX_TRANSFER = 1024, /* the largest acknowledgement */
    CONTROL_ENDPOINT = 0x01,
    EVENT_STRING_GUID = 4,
};

/* The USB3 Vision control channel (GenCP over bulk transfers). */
#define U3V_MAGIC 0x43563355u
/* An acknowledgement's number is its command's plus one (0x0800 is answered by 0x0801); answer()
   computes it that way. */
enum {
    U3V_HEADER = 12,
    CMD_READMEM = 0x0800,
    ACK_READMEM = 0x0801,
    CMD_WRITEMEM = 0x0802,
    ACK_WRITEMEM = 0x0803,
    STATUS_SUCCESS = 0x0000,
    STATUS_NOT_IMPLEMENTED = 0x8001,
    STATUS_INVALID_PARAMETER = 0x8002,
    STATUS_INVALID_ADDRESS = 0x8003,
    STATUS_WRITE_PROTECT = 0x8004,
};

/* Parsed from the environment anew at each look. An open handle keeps its own copy, so its strings
   stay put when the variable changes. */
struct camera
{
    char vendor[TEXT_SIZE];
    char model[TEXT_SIZE];
    char serial[TEXT_SIZE];
    char guid[TEXT_SIZE];
};

/* A device of one context: the same pointer for as long as the context lives,
 * as libusb hands out one device per device on the bus. */
struct libusb_device
{
    libusb_context *context;
    int camera; /* index into the cameras; -1 for the keyboard */
    char serial[TEXT_SIZE];
    /* Set once the departure has been picked up for the callbacks, cleared when the device is
       listed again. It belongs to the device, so two handles on one camera bring one report. */
    int leftReported;
};

struct libusb_device_handle
{
    libusb_device *device;
    /* Filled at open; all zeros for the keyboard, which has no entry in the list. */
    struct camera camera;
    long plugs; /* at open */
    /* -1 while nothing is claimed, else the open file whose lock is the claim. */
    int claimFd;
    /* One bit per interface: 1 for control, 2 for streaming, 3 for both. */
    int claimed;
    /* Room for one answer only: the next command replaces an answer nobody read. */
    unsigned char ack[U3V_HEADER + MAX_TRANSFER];
    int ackSize; /* 0: no acknowledgement pending */
    int open;
};

struct hotplug
{
    int handle;
    libusb_hotplug_callback_fn callback;
    void *userData;
};

struct libusb_context
{
    pthread_mutex_t lock;
    libusb_device *devices[MAX_CAMERAS + 1]; /* by serial, made when first listed */
    int deviceCount;
    /* Open handles, each in the first free slot; libusb_handle_events_timeout goes through them to
       find cameras that left. */
    libusb_device_handle *handles[64];
    struct hotplug hotplugs[8];
    int hotplugCount;
    int nextHotplug;
};

/* Used wherever a caller passes NULL. The initialiser goes by position, so a change to the
   struct's fields has to be made here as well. */
static libusb_context defaultContext = {PTHREAD_MUTEX_INITIALIZER, {0}, 0, {0}, {{0}}, 0, 0};

static libusb_context *contextOf(libusb_context *context)
{
    return context ? context : &defaultContext;
}

/* The text need not end in a NUL, since readCameras passes slices of the variable. What goes past
   127 characters is cut off. */
static void copyText(char *field, const char *text, size_t length)
{
    if (length >= TEXT_SIZE)
        length = TEXT_SIZE - 1;
    memcpy(field, text, length);
    field[length] = '\0';
}

/* The cameras TESSAVO_FAKE_USB_CAMERAS names, in order. */
static int readCameras(struct camera *cameras)
{
    const char *text = getenv("TESSAVO_FAKE_USB_CAMERAS");
    int count = 0;
    while (text && *text && count < MAX_CAMERAS) {
        const char *end = strchr(text, ',');
        if (!end)
            end = text + strlen(text);
        /* Both colons are looked for within this entry. "A:B:C,D:E" gives one camera, as the
           second entry has a single colon and is skipped; "A:B:C:D" gives the serial "C:D", as the
           third field takes the rest. */
        const char *first = memchr(text, ':', (size_t)(end - text));
        const char *second = first ? memchr(first + 1, ':', (size_t)(end - first - 1)) : NULL;
        if (second) {
            struct camera *c = &cameras[count++];
            copyText(c->vendor, text, (size_t)(first - text));
            copyText(c->model, first + 1, (size_t)(second - first - 1));
            copyText(c->serial, second + 1, (size_t)(end - second - 1));
            /* Only the serial's first 12 characters go in, so serials alike that far share a GUID. */
            snprintf(c->guid, sizeof c->guid, "FAKEU3V%.12s", c->serial);
        }
        text = *end ? end + 1 : end;
    }
    return count;
}

static int findCamera(const char *serial, struct camera *found)
{
    struct camera cameras[MAX_CAMERAS];
    const int count = readCameras(cameras);
    for (int i = 0; i < count; ++i) {
        /* If a serial is listed twice, the first entry wins. */
        if (strcmp(cameras[i].serial, serial) == 0) {
            *found = cameras[i];
            return i;
        }
    }
    return -1;
}

/* Returns 0 without a state folder. Then no marker counts as present and plugsOf gives 0, but a
   claim fails with LIBUSB_ERROR_OTHER and the writable memory cannot be reached, so a test that
   writes to a camera has to set the folder. */
static int statePath(char *path, size_t size, const char *serial, const char *suffix)
{
    const char *folder = getenv("TESSAVO_FAKE_USB_STATE");
    if (!folder || !*folder)
        return 0;
    snprintf(path, size, "%s/%s.%s", folder, serial, suffix);
    return 1;
}

static int stateExists(const char *serial, const char *suffix)
{
    char path[4096];
    struct stat st;
    return statePath(path, sizeof path, serial, suffix) && stat(path, &st) == 0;
}

/* A file that is absent or holds no number counts as 0, so a camera that was never plugged back
   needs none. */
static long plugsOf(const char *serial)
{
    char path[4096];
    long plugs = 0;
    if (!statePath(path, sizeof path, serial, "plugs"))
        return 0;
    FILE *f = fopen(path, "r");
    if (f) {
        if (fscanf(f, "%ld", &plugs) != 1)
            plugs = 0;
        fclose(f);
    }
    return plugs;
}

static int unplugged(const char *serial)
{
    return stateExists(serial, "unplugged");
}

/* Whether a handle still reaches its camera: plugged in, and the same plug. */
static int reachable(const libusb_device_handle *handle)
{
    /* Opened at count 0, then unplugged and plugged back, the camera has count 1: the old handle
       stays unreachable though the camera is on the bus, and only a new open reaches it. The files
       are read at each call, so a test's change takes effect with the next transfer. The keyboard
       is never reachable. */
    return handle->open && handle->device->camera >= 0 && !unplugged(handle->camera.serial)
           && plugsOf(handle->camera.serial) == handle->plugs;
}

static void sleepMs(long ms)
{
    /* 1500 ms becomes 1 s and 500000000 ns. A signal can end the nap early, and the rest is not
       made up. */
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

/* ---- Session ---------------------------------------------------------- */

EXPORT int libusb_init(libusb_context **context)
{
    /* The default context is static with a ready mutex, so there is nothing to set up. */
    if (!context)
        return 0;
    libusb_context *c = calloc(1, sizeof *c);
    if (!c)
        return LIBUSB_ERROR_NO_MEM;
    pthread_mutex_init(&c->lock, NULL);
    *context = c;
    return 0;
}

EXPORT void libusb_exit(libusb_context *context)
{
    if (!context)
        return;
    /* Handles are not freed here. Close them first: libusb_close finds the context and its lock
       through the device, which is gone after this. */
    for (int i = 0; i < context->deviceCount; ++i)
        free(context->devices[i]);
    pthread_mutex_destroy(&context->lock);
    free(context);
}

EXPORT const char *libusb_error_name(int code)
{
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    default:
        return "**UNKNOWN**";
    }
}

/* ---- Devices ---------------------------------------------------------- */

static libusb_device *deviceFor(libusb_context *c, int camera, const char *serial)
{
    for (int i = 0; i < c->deviceCount; ++i) {
        /* Index and serial must both match, since the index also decides the product number. A
           camera that moves within the list therefore gets a new device, while the old one stays
           valid for handles that point to it. The caller holds the context's lock. */
        if (c->devices[i]->camera == camera && strcmp(c->devices[i]->serial, serial) == 0)
            return c->devices[i];
    }
    /* One slot more than there can be cameras, for the keyboard. Once the table is full, a new
       camera is left out of the list. */
    if (c->deviceCount >= MAX_CAMERAS + 1)
        return NULL;
    libusb_device *d = calloc(1, sizeof *d);
    if (!d)
        return NULL;
    d->context = c;
    d->camera = camera;
    copyText(d->serial, serial, strlen(serial));
    c->devices[c->deviceCount++] = d;
    return d;
}

EXPORT ssize_t libusb_get_device_list(libusb_context *context, libusb_device ***list)
{
    libusb_context *c = contextOf(context);
    /* One byte a look at the bus, for tests that count them. */
    char counted[4096];
    /* Appended to bus.lists in the state folder, so the file's size is the count, over all
       processes that share the folder. */
    if (statePath(counted, sizeof counted, "bus", "lists")) {
        FILE *f = fopen(counted, "a");
        if (f) {
            fputc('x', f);
            fclose(f);
        }
    }
    struct camera cameras[MAX_CAMERAS];
    const int count = readCameras(cameras);
    /* Two more than the cameras: one for the keyboard, one for the NULL that ends the list, which
       calloc has already put there. */
    libusb_device **out = calloc((size_t)count + 2, sizeof(libusb_device *));
    if (!out)
        return LIBUSB_ERROR_NO_MEM;
    ssize_t n = 0;
    pthread_mutex_lock(&c->lock);
    out[n++] = deviceFor(c, -1, "keyboard");
    for (int i = 0; i < count; ++i) {
        if (unplugged(cameras[i].serial))
            continue;
        libusb_device *d = deviceFor(c, i, cameras[i].serial);
        if (d) {
            /* The camera is present again, so its next departure is news. */
            d->leftReported = 0;
            out[n++] = d;
        }
    }
    pthread_mutex_unlock(&c->lock);
    *list = out;
    return n;
}

EXPORT void libusb_free_device_list(libusb_device **list, int unrefDevices)
{
    (void)unrefDevices; /* devices live as long as their context */
    free(list);
}

EXPORT libusb_device *libusb_get_device(libusb_device_handle *handle)
{
    return handle ? handle->device : NULL;
}

EXPORT int libusb_get_device_descriptor(libusb_device *device, struct libusb_device_descriptor *d)
{
    memset(d, 0, sizeof *d);
    d->bLength = LIBUSB_DT_DEVICE_SIZE;
    d->bDescriptorType = LIBUSB_DT_DEVICE;
    d->bNumConfigurations = 1;
    /* The string indexes stay 0, which in USB means that the device has no such strings. */
    if (device->camera < 0) {
        d->bcdUSB = 0x0200;
        d->idVendor = 0x1d50;
        d->idProduct = 0x0001;
        return 0;
    }
    /* A USB3 Vision device: miscellaneous class, interface association. */
    d->bcdUSB = 0x0300;
    d->bDeviceClass = 0xef;
    d->bDeviceSubClass = 0x02;
    d->bDeviceProtocol = 0x01;
    /* An exponent in USB 3: 2 to the 9th is 512 bytes. */
    d->bMaxPacketSize0 = 9;
    d->idVendor = 0x1d50;
    /* Differs by place in the list: the third camera, index 2, gets 0x6002. */
    d->idProduct = (uint16_t)(0x6000 + device->camera);
    d->iManufacturer = 1;
    d->iProduct = 2;
    d->iSerialNumber = 3;
    return 0;
}

EXPORT int libusb_get_config_descriptor(libusb_device *device, uint8_t index, struct libusb_config_descriptor **config)
{
    if (index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    /* One allocation per level, each an array, so that the whole tree can be freed through its
       first elements. */
    struct libusb_config_descriptor *c = calloc(1, sizeof *c);
    struct libusb_interface *interfaces = calloc(2, sizeof *interfaces);
    struct libusb_interface_descriptor *settings = calloc(2, sizeof *settings);
    struct libusb_endpoint_descriptor *endpoints = calloc(3, sizeof *endpoints);
    unsigned char *extra = calloc(20, 1);
    /* free() accepts NULL, so one branch serves whichever of the five failed. */
    if (!c || !interfaces || !settings || !endpoints || !extra) {
        free(c);
        free(interfaces);
        free(settings);
        free(endpoints);
        free(extra);
        return LIBUSB_ERROR_NO_MEM;
    }
    c->bLength = LIBUSB_DT_CONFIG_SIZE;
    c->bDescriptorType = LIBUSB_DT_CONFIG;
    c->bConfigurationValue = 1;
    c->interface = interfaces;
    for (int i = 0; i < 2; ++i) {
        interfaces[i].altsetting = &settings[i];
        interfaces[i].num_altsetting = 1;
        settings[i].bLength = LIBUSB_DT_INTERFACE_SIZE;
        settings[i].bDescriptorType = LIBUSB_DT_INTERFACE;
        settings[i].bInterfaceNumber = (uint8_t)i;
    }
    for (int i = 0; i < 3; ++i) {
        endpoints[i].bLength = LIBUSB_DT_ENDPOINT_SIZE;
        endpoints[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        endpoints[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        endpoints[i].wMaxPacketSize = 1024;
    }
    if (device->camera < 0) {
        /* A keyboard: one HID interface. */
        c->bNumInterfaces = 1;
        settings[0].bInterfaceClass = LIBUSB_CLASS_HID;
        settings[0].bNumEndpoints = 1;
        settings[0].endpoint = &endpoints[0];
        endpoints[0].bEndpointAddress = 0x81;
        /* settings[0].extra stays NULL for the keyboard, so the bytes would have no owner if they
           were kept. */
        free(extra);
    } else {
        /* The control interface, whose device information descriptor names
         * the GUID's string at byte 11, and the streaming interface. */
        c->bNumInterfaces = 2;
        settings[0].bInterfaceClass = 0xef;
        settings[0].bInterfaceSubClass = 0x05;
        settings[0].bInterfaceProtocol = 0x00;
        settings[0].bNumEndpoints = 2;
        settings[0].endpoint = &endpoints[0];
        /* 0x81 for answers and 0x01 for commands: one endpoint number, and the top bit gives the
           direction. */
        endpoints[0].bEndpointAddress = LIBUSB_ENDPOINT_IN | CONTROL_ENDPOINT;
        endpoints[1].bEndpointAddress = LIBUSB_ENDPOINT_OUT | CONTROL_ENDPOINT;
        extra[0] = 20;
        extra[1] = 0x24;
        extra[2] = 0x01;
        extra[11] = EVENT_STRING_GUID;
        settings[0].extra = extra;
        settings[0].extra_length = 20;
        settings[1].bInterfaceClass = 0xef;
        settings[1].bInterfaceSubClass = 0x05;
        settings[1].bInterfaceProtocol = 0x02;
        settings[1].bNumEndpoints = 1;
        /* Points into the same array as the control endpoints, so it is freed with them and not by
           itself. */
        settings[1].endpoint = &endpoints[2];
        endpoints[2].bEndpointAddress = LIBUSB_ENDPOINT_IN | 0x02;
    }
    *config = c;
    return 0;
}

EXPORT void libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    if (!config)
        return;
    /* Goes back to the start of each array. settings[0].endpoint is the first of all three
       endpoints, the streaming one included, and settings[0] the first of both interfaces. A
       descriptor that points elsewhere in its arrays would break this. */
    struct libusb_interface *interfaces = (struct libusb_interface *)config->interface;
    struct libusb_interface_descriptor *settings = (struct libusb_interface_descriptor *)interfaces[0].altsetting;
    free((void *)settings[0].extra);
    free((void *)settings[0].endpoint);
    free(settings);
    free(interfaces);
    free(config);
}

/* ---- Handles ---------------------------------------------------------- */

EXPORT int libusb_open(libusb_device *device, libusb_device_handle **out)
{
    libusb_device_handle *h = calloc(1, sizeof *h);
    if (!h)
        return LIBUSB_ERROR_NO_MEM;
    h->device = device;
    h->claimFd = -1;
    if (device->camera >= 0) {
        /* The camera is looked up anew, as the list the device came from may be old. This comes
           before the other markers: an unplugged camera says NO_DEVICE even while it is also
           denied. */
        if (findCamera(device->serial, &h->camera) < 0 || unplugged(device->serial)) {
            free(h);
            return LIBUSB_ERROR_NO_DEVICE;
        }
        if (stateExists(device->serial, "denied")) {
            free(h);
            return LIBUSB_ERROR_ACCESS;
        }
        char path[4096];
        FILE *fails = statePath(path, sizeof path, device->serial, "openfails") ? fopen(path, "r") : NULL;
        /* A file without a readable number still makes the open fail, with LIBUSB_ERROR_OTHER. */
        if (fails) {
            int code = LIBUSB_ERROR_OTHER;
            if (fscanf(fails, "%d", &code) != 1)
                code = LIBUSB_ERROR_OTHER;
            fclose(fails);
            free(h);
            return code;
        }
        /* Remembers which plugging this handle belongs to; reachable() compares it from now on. */
        h->plugs = plugsOf(device->serial);
    }
    h->open = 1;
    libusb_context *c = device->context;
    pthread_mutex_lock(&c->lock);
    /* Entered in the table so that the event loop can notice when this handle's camera leaves. */
    for (size_t i = 0; i < sizeof c->handles / sizeof c->handles[0]; ++i) {
        if (!c->handles[i]) {
            c->handles[i] = h;
            break;
        }
    }
    pthread_mutex_unlock(&c->lock);
    *out = h;
    return 0;
}

EXPORT void libusb_close(libusb_device_handle *handle)
{
    if (!handle)
        return;
    libusb_context *c = handle->device->context;
    /* Out of the table before it is freed, under the lock the event loop holds while it goes
       through the handles; otherwise that loop could follow a pointer to freed memory. */
    pthread_mutex_lock(&c->lock);
    for (size_t i = 0; i < sizeof c->handles / sizeof c->handles[0]; ++i) {
        if (c->handles[i] == handle)
            c->handles[i] = NULL;
    }
    pthread_mutex_unlock(&c->lock);
    /* Closing the file drops its lock, so a handle closed without releasing its interfaces gives
       the camera up too. */
    if (handle->claimFd >= 0)
        close(handle->claimFd);
    free(handle);
}

EXPORT int libusb_set_auto_detach_kernel_driver(libusb_device_handle *handle, int enable)
{
    (void)handle;
    (void)enable;
    return 0;
}

/* The camera's interfaces are held by one claimer at a time, across
 * processes: a lock on its .claim file. */
EXPORT int libusb_claim_interface(libusb_device_handle *handle, int interfaceNumber)
{
    if (handle->device->camera < 0 || interfaceNumber < 0 || interfaceNumber > 1)
        return LIBUSB_ERROR_NOT_FOUND;
    if (!reachable(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    /* One lock covers both interfaces: the second claim on a handle only adds its bit. Another
       handle opens the file anew and gets a lock of its own to compete with, so two handles
       exclude each other even within one process. */
    if (handle->claimFd < 0) {
        char path[4096];
        if (!statePath(path, sizeof path, handle->camera.serial, "claim"))
            return LIBUSB_ERROR_OTHER;
        /* The lock lasts as long as any copy of this descriptor is open. O_CLOEXEC keeps a program
           started meanwhile from inheriting it and holding the camera after this process has let
           go. */
        const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return LIBUSB_ERROR_OTHER;
        /* LOCK_NB, so that a claim on a held camera fails at once instead of waiting for the
           holder. */
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return errno == EWOULDBLOCK ? LIBUSB_ERROR_BUSY : LIBUSB_ERROR_OTHER;
        }
        handle->claimFd = fd;
    }
    handle->claimed |= 1 << interfaceNumber;
    return 0;
}

EXPORT int libusb_release_interface(libusb_device_handle *handle, int interfaceNumber)
{
    /* There is no check for the camera's presence, so a claim can still be released after an
       unplug. */
    if (!(handle->claimed & (1 << interfaceNumber)))
        return LIBUSB_ERROR_NOT_FOUND;
    handle->claimed &= ~(1 << interfaceNumber);
    /* The lock goes with the last interface. With both claimed the bits are 3; releasing 0 leaves
       2 and the camera stays held, releasing 1 leaves 0 and it is free. */
    if (!handle->claimed && handle->claimFd >= 0) {
        close(handle->claimFd);
        handle->claimFd = -1;
    }
    return 0;
}

EXPORT int libusb_get_string_descriptor_ascii(libusb_device_handle *handle, uint8_t index, unsigned char *data,
                                              int length)
{
    if (handle->device->camera < 0)
        return LIBUSB_ERROR_PIPE;
    if (!reachable(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    /* 1 to 3 are the indexes the device descriptor gives, and 4 is the one the control interface's
       extra bytes name. These have to agree, or aravis reads the wrong string. */
    const char *text = index == 1                   ? handle->camera.vendor
                       : index == 2                 ? handle->camera.model
                       : index == 3                 ? handle->camera.serial
                       : index == EVENT_STRING_GUID ? handle->camera.guid
                                                    : NULL;
    if (!text || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    int n = (int)strlen(text);
    /* Cut to leave room for the NUL, which the returned length does not count: "ABCDE" into 4
       bytes gives "ABC" and 3. */
    if (n > length - 1)
        n = length - 1;
    memcpy(data, text, (size_t)n);
    data[n] = '\0';
    return n;
}

/* Resetting an endpoint (SET_FEATURE halt, then clear_halt) is all that comes
 * this way. */
EXPORT int libusb_control_transfer(libusb_device_handle *handle, uint8_t requestType, uint8_t request, uint16_t value,
                                   uint16_t index, unsigned char *data, uint16_t length, unsigned int timeout)
{
    (void)requestType;
    (void)request;
    (void)value;
    (void)index;
    (void)data;
    (void)timeout;
    if (!reachable(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    /* Reports the full length as moved without looking at the data or filling it. */
    return length;
}

EXPORT int libusb_clear_halt(libusb_device_handle *handle, unsigned char endpoint)
{
    (void)endpoint;
    return reachable(handle) ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

/* ---- The camera's memory ---------------------------------------------- */

static void putU32(unsigned char *p, uint32_t v)
{
    /* Lowest byte first whatever the host's order: 0x00010000 becomes 00 00 01 00. */
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

static void putU64(unsigned char *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = (unsigned char)(v >> (8 * i));
}

static uint16_t getU16(const unsigned char *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}

static uint64_t getU64(const unsigned char *p)
{
    uint64_t v = 0;
    /* From the highest byte down, so that p[0] ends up lowest, the reverse of putU64. */
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

static int genicamFile(const struct camera *camera, char *xml, size_t size)
{
    /* The register at 0x44 with length 64 is where readRegisters puts the model, so the two have
       to change together. The names are at most 127 characters each, which keeps the text well
       within the caller's 4096 bytes; the returned length is used as the file's size. */
    return snprintf(xml, size,
                    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                    "<RegisterDescription ModelName=\"%s\" VendorName=\"%s\" StandardNameSpace=\"None\" "
                    "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"0\" SchemaSubMinorVersion=\"1\" MajorVersion=\"1\" "
                    "MinorVersion=\"0\" SubMinorVersion=\"0\" ToolTip=\"A fake USB3 Vision camera\" "
                    "ProductGuid=\"7a1d0c52-2f4e-4b8e-9a11-0d3c5f2b6e01\" "
                    "VersionGuid=\"0f6b2c9d-88a1-4d3e-b7f2-5e4a9c1d2b30\" "
                    "xmlns=\"http://www.genicam.org/GenApi/Version_1_0\">\n"
                    "  <Category Name=\"Root\" NameSpace=\"Standard\">\n"
                    "    <pFeature>DeviceModelName</pFeature>\n"
                    "  </Category>\n"
                    "  <StringReg Name=\"DeviceModelName\" NameSpace=\"Standard\">\n"
                    "    <Address>0x44</Address>\n"
                    "    <Length>64</Length>\n"
                    "    <AccessMode>RO</AccessMode>\n"
                    "    <pPort>Device</pPort>\n"
                    "  </StringReg>\n"
                    "  <Port Name=\"Device\" NameSpace=\"Standard\"/>\n"
                    "</RegisterDescription>\n",
                    camera->model, camera->vendor);
}

/* The read-only registers: the bootstrap registers (ABRM, SBRM, SIRM), the
 * manifest and the GenICam file. Returns how much of [address, +length)
 * lies in one of them, copied to out, or 0. */
static int readRegisters(const struct camera *camera, uint64_t address, unsigned length, unsigned char *out)
{
    char xml[4096];
    const int xmlSize = genicamFile(camera, xml, sizeof xml);
    /* An offset in this buffer is the camera's address, which keeps the table of regions simple.
       It is built anew for each read, so a changed marker shows in the next one. Areas left unset
       read as zeros. */
    unsigned char *space = calloc(XML_ADDRESS + sizeof xml, 1);
    if (!space)
        return 0;
    putU32(space + 0x0000, 0x00010000); /* GenCP 1.0 */
    memcpy(space + 0x0004, camera->vendor, strlen(camera->vendor));
    memcpy(space + 0x0044, camera->model, strlen(camera->model));
    memcpy(space + 0x00c4, "1.0", 3);
    memcpy(space + 0x0144, camera->serial, strlen(camera->serial));
    putU64(space + 0x01c4, 0x0); /* device capability */
    putU32(space + 0x01cc, 10);  /* maximum response time, ms */
    putU64(space + 0x01d0, MANIFEST_ADDRESS);
    putU64(space + 0x01d8, SBRM_ADDRESS);
    putU32(space + SBRM_ADDRESS + 0x00, 0x00010000);
    putU32(space + SBRM_ADDRESS + 0x14, MAX_COMMAND); /* largest command */
    /* Normally 1024, which leaves 1012 bytes for data after the 12-byte header; with the marker
       12, which leaves none. */
    putU32(space + SBRM_ADDRESS + 0x18,               /* largest acknowledgement */
           stateExists(camera->serial, "tinyack") ? U3V_HEADER : MAX_TRANSFER);
    putU32(space + SBRM_ADDRESS + 0x1c, 1); /* stream channels */
    putU64(space + SBRM_ADDRESS + 0x20, SIRM_ADDRESS);
    putU32(space + SBRM_ADDRESS + 0x28, REGION_SIZE);
    putU64(space + MANIFEST_ADDRESS, 1); /* one entry */
    /* The table starts with its 8-byte count, and the first entry follows. It leads aravis to the
       GenICam file: where it lies and how long it is. */
    unsigned char *entry = space + MANIFEST_ADDRESS + 8;
    entry[0] = 0;
    entry[2] = 0;
    entry[3] = 1;         /* file version 1.0.0 */
    putU32(entry + 4, 0); /* raw XML */
    putU64(entry + 8, XML_ADDRESS);
    /* The exact text length, without the NUL; the last region below ends there too. */
    putU64(entry + 16, (uint64_t)xmlSize);
    memcpy(space + XML_ADDRESS, xml, (size_t)xmlSize);

    const struct
    {
        uint64_t start;
        uint64_t size;
    } regions[] = {{0, ABRM_SIZE},
                   {SBRM_ADDRESS, REGION_SIZE},
                   {SIRM_ADDRESS, REGION_SIZE},
                   {MANIFEST_ADDRESS, 8 + 64},
                   {XML_ADDRESS, (uint64_t)xmlSize}};
    int found = 0;
    for (size_t i = 0; i < sizeof regions / sizeof regions[0] && !found; ++i) {
        if (address >= regions[i].start && address + length <= regions[i].start + regions[i].size) {
            memcpy(out, space + address, length);
            found = 1;
        }
    }
    free(space);
    /* A flag, not a byte count: 1 once out has been filled, 0 otherwise, also when there was no
       memory. The callers go on with the length they asked for. */
    return found;
}

static int memoryFile(const struct camera *camera)
{
    char path[4096];
    if (!statePath(path, sizeof path, camera->serial, "mem"))
        return -1;
    const int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    /* A new file grows to 4096 zero bytes, and one that exists keeps its content up to there. If
       the size cannot be set, a file that is already large enough will do. The caller closes the
       descriptor. */
    if (fd >= 0 && ftruncate(fd, MEMORY_SIZE) != 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size < MEMORY_SIZE) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

static int inMemory(uint64_t address, unsigned length)
{
    /* Works with the offset instead of adding address and length, a sum that could wrap round for
       an address near the top of 64 bits. At 0x7200ff0 the offset is 4080, so 16 bytes fit and 17
       do not. */
    return address >= MEMORY_BASE && address - MEMORY_BASE <= MEMORY_SIZE
           && length <= MEMORY_SIZE - (address - MEMORY_BASE);
}

/* One command of the control channel, answered into handle->ack. */
static void answer(libusb_device_handle *h, const unsigned char *packet, int size)
{
    /* Forgets an answer that was never read, so that a late reader does not get it for this
       command. */
    h->ackSize = 0;
    /* With ackSize left at 0, the host's next read runs into its timeout, as with a device that
       says nothing. */
    if (size < U3V_HEADER
        || (uint32_t)(packet[0] | packet[1] << 8 | packet[2] << 16 | (uint32_t)packet[3] << 24) != U3V_MAGIC)
        return; /* not a command: nothing comes back */
    const uint16_t command = getU16(packet + 6);
    const uint16_t payload = getU16(packet + 8);
    const uint16_t id = getU16(packet + 10);
    const unsigned char *p = packet + U3V_HEADER;
    uint16_t status = STATUS_SUCCESS;
    /* Goes back for refused commands as well. ackPayload stays 0 unless the command succeeds, so a
       refusal is a bare header with its status. */
    uint16_t ackCommand = (uint16_t)(command + 1);
    int ackPayload = 0;
    unsigned char *data = h->ack + U3V_HEADER;

    /* The payload is an address of 8 bytes, 2 bytes that are skipped, and the length in 2. A known
       command whose packet is too short falls through to STATUS_NOT_IMPLEMENTED. */
    if (command == CMD_READMEM && payload >= 12 && size >= U3V_HEADER + 12) {
        const uint64_t address = getU64(p);
        const unsigned length = getU16(p + 10);
        /* Header and data together must fit the largest acknowledgement: at most 1012 bytes of
           data. */
        if (length > MAX_TRANSFER - U3V_HEADER) {
            status = STATUS_INVALID_PARAMETER;
        } else if (inMemory(address, length)) {
            const int fd = memoryFile(&h->camera);
            /* Zeroed first, so that a file that ends early reads as zeros and not as bytes of an
               earlier answer. */
            memset(data, 0, length);
            if (fd < 0 || pread(fd, data, length, (off_t)(address - MEMORY_BASE)) < 0)
                status = STATUS_INVALID_ADDRESS;
            else
                ackPayload = (int)length;
            if (fd >= 0)
                close(fd);
        } else if (readRegisters(&h->camera, address, length, data)) {
            ackPayload = (int)length;
        } else {
            status = STATUS_INVALID_ADDRESS;
        }
    } else if (command == CMD_WRITEMEM && payload >= 8 && size >= U3V_HEADER + payload) {
        const uint64_t address = getU64(p);
        /* What follows the 8-byte address is data: a payload of 16 writes 8 bytes. */
        const unsigned length = (unsigned)(payload - 8);
        if (inMemory(address, length)) {
            const int fd = memoryFile(&h->camera);
            /* A partial write counts as failed too. The data goes straight to the file, so a later
               process finds it there. */
            if (fd < 0 || pwrite(fd, p + 8, length, (off_t)(address - MEMORY_BASE)) != (ssize_t)length)
                status = STATUS_INVALID_ADDRESS;
            if (fd >= 0)
                close(fd);
        } else {
            /* Reads the range only to tell a read-only register from an address where nothing is;
               the bytes are thrown away. A write of more than 1024 bytes does not fit here and
               gets STATUS_INVALID_ADDRESS. */
            unsigned char scratch[MAX_TRANSFER];
            status = length <= sizeof scratch && readRegisters(&h->camera, address, length, scratch)
                         ? STATUS_WRITE_PROTECT
                         : STATUS_INVALID_ADDRESS;
        }
        if (status == STATUS_SUCCESS) {
            /* Two zero bytes, then the length written: 300 comes back as 00 00 2c 01. */
            data[0] = data[1] = 0;
            data[2] = (unsigned char)length;
            data[3] = (unsigned char)(length >> 8);
            ackPayload = 4;
        }
    } else {
        status = STATUS_NOT_IMPLEMENTED;
    }

    /* The header mirrors the command's, with the status where the flags were. The id goes back
       unchanged so that the host can match the answer to its command. */
    putU32(h->ack, U3V_MAGIC);
    h->ack[4] = (unsigned char)status;
    h->ack[5] = (unsigned char)(status >> 8);
    h->ack[6] = (unsigned char)ackCommand;
    h->ack[7] = (unsigned char)(ackCommand >> 8);
    h->ack[8] = (unsigned char)ackPayload;
    h->ack[9] = (unsigned char)(ackPayload >> 8);
    h->ack[10] = (unsigned char)id;
    h->ack[11] = (unsigned char)(id >> 8);
    /* Makes the answer available to the next read. Reading 4 bytes gives 16: the header and the
       data. */
    h->ackSize = U3V_HEADER + ackPayload;
}

EXPORT int libusb_bulk_transfer(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data, int length,
                                int *transferred, unsigned int timeout)
{
    if (transferred)
        *transferred = 0;
    if (!reachable(handle))
        return LIBUSB_ERROR_NO_DEVICE;
    if ((endpoint & 0x0f) != CONTROL_ENDPOINT)
        return LIBUSB_ERROR_NOT_SUPPORTED; /* no images here */
    /* Bit 0 is the control interface; a claim on the streaming interface alone is not enough. */
    if (!(handle->claimed & 1))
        return LIBUSB_ERROR_IO;
    if (!(endpoint & LIBUSB_ENDPOINT_IN)) {
        /* Answered before the write returns, so the reply is ready for the next read. A refusal
           shows in the reply's status, not here: the transfer itself counts as done even when the
           packet was no command. */
        answer(handle, data, length);
        if (transferred)
            *transferred = length;
        return 0;
    }
    /* Waits the timeout out, as a silent device would make the caller do. A timeout of 0, which
       means no limit in libusb, is one second here, so that a test cannot hang. */
    if (handle->ackSize == 0) {
        sleepMs(timeout ? (long)timeout : 1000);
        return LIBUSB_ERROR_TIMEOUT;
    }
    const int n = handle->ackSize < length ? handle->ackSize : length;
    memcpy(data, handle->ack, (size_t)n);
    /* One read uses the answer up. If the caller's buffer was too short, the rest is gone with it. */
    handle->ackSize = 0;
    if (transferred)
        *transferred = n;
    return 0;
}

/* ---- Events ----------------------------------------------------------- */

EXPORT int libusb_hotplug_register_callback(libusb_context *context, int events, int flags, int vendorId, int productId,
                                            int deviceClass, libusb_hotplug_callback_fn callback, void *userData,
                                            libusb_hotplug_callback_handle *callbackHandle)
{
    (void)flags;
    (void)vendorId;
    (void)productId;
    (void)deviceClass;
    libusb_context *c = contextOf(context);
    /* Arrivals are not reported, so asking for them alone is refused. The vendor, product and
       class filters have no effect: a callback hears of each camera reported. */
    if (!(events & LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT))
        return LIBUSB_ERROR_NOT_SUPPORTED;
    pthread_mutex_lock(&c->lock);
    if (c->hotplugCount >= (int)(sizeof c->hotplugs / sizeof c->hotplugs[0])) {
        pthread_mutex_unlock(&c->lock);
        return LIBUSB_ERROR_NO_MEM;
    }
    struct hotplug *h = &c->hotplugs[c->hotplugCount++];
    /* Counts up from 1 and does not go back when a callback is removed, so an old handle does not
       come to name a newer callback. */
    h->handle = ++c->nextHotplug;
    h->callback = callback;
    h->userData = userData;
    if (callbackHandle)
        *callbackHandle = h->handle;
    pthread_mutex_unlock(&c->lock);
    return 0;
}

EXPORT void libusb_hotplug_deregister_callback(libusb_context *context, libusb_hotplug_callback_handle callbackHandle)
{
    libusb_context *c = contextOf(context);
    pthread_mutex_lock(&c->lock);
    for (int i = 0; i < c->hotplugCount; ++i) {
        if (c->hotplugs[i].handle == callbackHandle) {
            /* The last entry moves into the gap, so the order of the callbacks can change. An
               unknown handle changes nothing. */
            c->hotplugs[i] = c->hotplugs[--c->hotplugCount];
            break;
        }
    }
    pthread_mutex_unlock(&c->lock);
}

/* Reports each open camera that left, once, to the DEVICE_LEFT callbacks. */
EXPORT int libusb_handle_events_timeout(libusb_context *context, struct timeval *tv)
{
    libusb_context *c = contextOf(context);
    struct hotplug calls[8];
    libusb_device *left[64];
    int callCount = 0;
    int leftCount = 0;
    pthread_mutex_lock(&c->lock);
    for (size_t i = 0; i < sizeof c->handles / sizeof c->handles[0]; ++i) {
        libusb_device_handle *h = c->handles[i];
        /* Marked as soon as it is found, so a second handle on the same device adds no entry, and
           left, which has as many slots as the handle table, cannot overflow. A handle from before
           a replug counts as gone too. */
        if (h && h->device->camera >= 0 && !h->device->leftReported && !reachable(h)) {
            h->device->leftReported = 1;
            left[leftCount++] = h->device;
        }
    }
    callCount = c->hotplugCount;
    /* Copied so that the callbacks run without the lock. It is not recursive: a callback that
       closed its handle or deregistered itself would otherwise wait for itself forever. A callback
       removed after this copy can still be called once. */
    memcpy(calls, c->hotplugs, sizeof calls);
    pthread_mutex_unlock(&c->lock);
    for (int d = 0; d < leftCount; ++d) {
        /* The return value is ignored, so a callback stays registered until it is deregistered. */
        for (int i = 0; i < callCount; ++i)
            calls[i].callback(c, left[d], LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, calls[i].userData);
    }
    /* Short naps, so that whoever waits for the event thread to end does not
     * wait long. */
    long ms = tv ? tv->tv_sec * 1000 + tv->tv_usec / 1000 : 10;
    /* At most 10 ms even when the caller allows a second, and none when tv is zero. An unplug is
       therefore noticed by the next call, not during the nap, and the caller has to keep calling. */
    sleepMs(ms < 10 ? ms : 10);
    return 0;
}

/* ---- Asynchronous transfers: images, which these cameras do not send -- */

EXPORT struct libusb_transfer *libusb_alloc_transfer(int isoPackets)
{
    /* The isochronous packet descriptors follow the struct in the same block, so one free()
       releases both. A negative count is taken as 0. */
    return calloc(1, sizeof(struct libusb_transfer)
                         + (size_t)(isoPackets > 0 ? isoPackets : 0) * sizeof(struct libusb_iso_packet_descriptor));
}

EXPORT void libusb_free_transfer(struct libusb_transfer *transfer)
{
    free(transfer);
}

EXPORT int libusb_submit_transfer(struct libusb_transfer *transfer)
{
    (void)transfer;
    /* The transfer is not kept and its callback never runs, so it still belongs to the caller, who
       may free it at once. */
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

EXPORT int libusb_cancel_transfer(struct libusb_transfer *transfer)
{
    (void)transfer;
    /* Since no submit succeeds, there is never a transfer under way to cancel. */
    return LIBUSB_ERROR_NOT_FOUND;
}
