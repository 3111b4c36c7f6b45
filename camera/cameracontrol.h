#ifndef CAMERACONTROL_H
#define CAMERACONTROL_H

#ifndef TESSAVO_LAYER_CAMERA_INTERFACE
#error "camera/cameracontrol.h: only targets that link camera_interface include it"
#endif

/* The only door to a camera. Which library answers these calls is chosen when
 * linking: camera_simulated or camera_aravis. Plain C so that either side can
 * be written in C or C++. Every function returns 0 on success. */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Transport-layer bits of an enumeration mask and of CameraDeviceInfo. */
#define CAMERA_TL_GIGE 0x00000001u
#define CAMERA_TL_USB3 0x00000004u

/* Failure codes. The high bit is set so that they are negative as int and
 * show as 16 hex digits in the window's log. */
#define CAMERA_E_HANDLE        ((int)0x80000000u) /* unknown or destroyed handle */
#define CAMERA_E_SUPPORT       ((int)0x80000001u) /* not supported (mask, access mode) */
#define CAMERA_E_PARAMETER     ((int)0x80000002u) /* bad argument */
#define CAMERA_E_CALLORDER     ((int)0x80000003u) /* not open, or already open */
#define CAMERA_E_RESOURCE      ((int)0x80000004u) /* out of memory or handles */
#define CAMERA_E_ACCESS_DENIED ((int)0x80000005u) /* device held by someone else, or no permission */
#define CAMERA_E_TIMEOUT       ((int)0x80000006u) /* device did not answer in time */
#define CAMERA_E_NOT_FOUND     ((int)0x80000007u) /* device gone or never found */
#define CAMERA_E_PROTOCOL      ((int)0x80000008u) /* device answered with an error */
#define CAMERA_E_ADDRESS       ((int)0x80000009u) /* memory range the device does not have */
#define CAMERA_E_BUSY          ((int)0x8000000Au) /* device busy: it did nothing, try again later */
#define CAMERA_E_DEADLINE      ((int)0x8000000Bu) /* the handle's deadline passed (CAMERA_SetDeadline) */
#define CAMERA_E_LIBRARY       ((int)0x8000000Cu) /* the library it stands on cannot be loaded (said in the log) */
#define CAMERA_E_UNKNOWN       ((int)0x800000ffu)

#define CAMERA_MAX_DEVICES 256

/* Longest memory access in one call; the storage block needs 512 bytes. */
#define CAMERA_MAX_MEMORY_ACCESS 65536

typedef struct CameraGigEInfo
{
    uint32_t currentIp; /* IPv4 address in host byte order: 127.0.0.1 is 0x7f000001 */
    uint32_t subnetMask;
    uint32_t defaultGateway;
    uint32_t reserved;
    char manufacturerName[64];
    char modelName[64];
    char serialNumber[64];
    char userDefinedName[64];
    /* Past what the window reads, in the union's spare room: the camera's MAC
     * address, all zero where it is not known (a zero MAC identifies nothing). */
    uint8_t macAddress[6];
    uint8_t reserved2[2];
    /* From a search of our own (CAMERA_EnumGigE, a watch): the interface that
     * heard the camera, and why it cannot be opened where it is (CAMERA_REACH_*
     * bits; 0 when it can). Zero from MV_CC_EnumDevices. */
    uint32_t interfaceIp;
    uint32_t interfaceMask;
    uint32_t interfaceIndex;
    char interfaceName[16];
    uint32_t reach;
    /* From a search of our own: how many acknowledges to one discovery, on
     * one interface, carried this camera's MAC (the most of the latest
     * requests): more than 1, and another camera claims its MAC. macPeer: the
     * address of another camera heard with its MAC (0: none, or one at its
     * own address). A MAC so shared, or not a unicast one, names no camera
     * for FORCEIP_CMD. */
    uint32_t macAnswers;
    uint32_t macPeer;
} CameraGigEInfo;

/* Why a camera that answered cannot be opened where it is. */
#define CAMERA_REACH_OUTSIDE  0x1u /* no route onto its link through the interface that heard it */
#define CAMERA_REACH_SHARED   0x2u /* another camera answers from the same address */
#define CAMERA_REACH_RESERVED 0x4u /* the interface's own address, or its network's or broadcast address */

typedef struct CameraUsb3Info
{
    char deviceGuid[64];
    char vendorName[64];
    char modelName[256];
    char serialNumber[64];
    char deviceVersion[64];
    char userDefinedName[64];
    uint32_t vendorId;
    uint32_t productId;
} CameraUsb3Info;

typedef struct CameraDeviceInfo
{
    uint32_t transportLayerType; /* CAMERA_TL_GIGE or CAMERA_TL_USB3 */
    uint32_t denied;             /* CAMERA_DENIED_*: in a CAMERA_EnumDeniedDevices record, why */
    uint32_t reserved[9];
    union
    {
        CameraGigEInfo gige;
        CameraUsb3Info usb3;
    } special;
} CameraDeviceInfo;

typedef struct CameraDeviceList
{
    uint32_t deviceCount;
    CameraDeviceInfo *devices[CAMERA_MAX_DEVICES];
} CameraDeviceList;

/* The records the list points to belong to the library and stay valid until
 * the next enumeration. */
int MV_CC_EnumDevices(unsigned int transportLayerMask, CameraDeviceList *deviceList);
int MV_CC_CreateHandle(void **handle, const CameraDeviceInfo *deviceInfo);
/* Access modes of MV_CC_OpenDevice. Exclusive: the camera is ours alone until
 * closed (GigE Vision control, a claimed USB3 Vision interface). Monitor:
 * reading only, beside whoever holds the camera, where the transport allows
 * it (GigE Vision); a USB3 Vision camera is opened as in exclusive access.
 * switchoverKey is unused by both libraries. */
#define CAMERA_ACCESS_EXCLUSIVE 1u
#define CAMERA_ACCESS_MONITOR   0x10u
/* Or'ed to either, for a GigE Vision camera: over the library's own control
 * channel, which reads no description file (take control, or not as a
 * monitor; then memory access, the bootstrap for GetDeviceInfo, release at
 * close), where MV_CC_OpenDevice otherwise opens it as the camera library
 * would. Threads: handles opened so may be used from several threads at
 * once, one thread per handle, and created and destroyed from any thread;
 * every other use of this interface is one thread at a time. The window
 * never asks for it. */
#define CAMERA_ACCESS_DIRECT 0x100u

int MV_CC_OpenDevice(void *handle, unsigned int accessMode, unsigned short switchoverKey);
int MV_CC_ReadMemory(void *handle, void *buffer, int64_t address, int64_t length);
int MV_CC_WriteMemory(void *handle, const void *buffer, int64_t address, int64_t length);
int MV_CC_CloseDevice(void *handle);
int MV_CC_DestroyHandle(void *handle);

/* The record of an open camera as the camera describes itself (model, serial,
 * and where it is): what a caller that named a GigE camera by its address
 * alone learns of it once open. */
int MV_CC_GetDeviceInfo(void *handle, CameraDeviceInfo *deviceInfo);

/* The longest one camera call may take before it fails: a camera that stops
 * answering costs its call this long (tries and their timeouts), not more. */
unsigned int CAMERA_LongestCallMs(void);

/* How long from now calls on a handle may still take: past it, the call
 * under way ends and every later one fails at once with CAMERA_E_DEADLINE,
 * however long the camera says it needs (a GigE Vision pending acknowledge
 * extends a wait only within it). Closing is not cut short: MV_CC_CloseDevice
 * and MV_CC_DestroyHandle still give control back, within
 * CAMERA_LongestCallMs. 0 removes it. A direct handle (CAMERA_ACCESS_DIRECT)
 * keeps it in every wait; other handles between calls. */
int CAMERA_SetDeadline(void *handle, unsigned int ms);

/* For a caller that holds an open camera while it waits for something of its
 * own (a record made durable): keeps control of it, with a GigE Vision
 * heartbeat when one is due. Call it at least once a second while waiting. */
int CAMERA_KeepAlive(void *handle);

/* For a caller that works many direct handles (CAMERA_ACCESS_DIRECT) from one
 * thread, each camera's calls on a stack of their own that it switches
 * between: every wait of this thread for a camera's answer goes to
 * wait(context, fd, timeoutMs) instead of holding up the thread. It returns 1
 * once fd is readable, 0 once timeoutMs have passed, and may run other
 * cameras' calls meanwhile. NULL gives the thread its own waits back.
 * CAMERA_E_SUPPORT where the library waits otherwise (then nothing changes). */
typedef int (*CameraWaitFunction)(void *context, int fd, int timeoutMs);
int CAMERA_SetThreadWaiter(CameraWaitFunction wait, void *context);

/* USB3 Vision devices on the bus that cannot be opened, which an
 * enumeration leaves out: one record each. CAMERA_DENIED_PERMISSION: this
 * user may not open it (no udev rule); the record has the transport and the
 * USB vendor and product ids alone (only an open device tells its model and
 * serial). CAMERA_DENIED_ACKNOWLEDGE: it says its largest acknowledgement
 * holds no answer (a broken or hostile device, which the camera library
 * would divide by); the record has its model and serial, and
 * deviceVersion says how large. The records stay valid until the next
 * call. */
#define CAMERA_DENIED_PERMISSION  1u
#define CAMERA_DENIED_ACKNOWLEDGE 2u
int CAMERA_EnumDeniedDevices(CameraDeviceList *deviceList);

/* A GigE Vision search of the library's own, on every IPv4 interface that is
 * up, that lets a camera outside an interface's network answer by broadcast,
 * on a socket kept open between discoveries: Send makes one discovery on
 * every interface; Fd becomes readable when answers come in; Read copies
 * every camera heard within the last two seconds (answers to the last few
 * discoveries count) into the caller's array of `capacity` records, by
 * address, and sets *count to how many there are: more than capacity, and
 * only the first capacity were copied (read again with room for them all;
 * there is no other limit). Each record has its address, MAC, model,
 * serial, the interface that heard it and its reach; a camera is opened by
 * its address. One MAC heard from two addresses in answers to one
 * discovery is two cameras; heard at a new address while its old one was
 * silent, the same camera moved. Read also says whether answers were
 * dropped on the way in since the last Read (the caller searches again),
 * how many answers came in and how many the computer dropped since then,
 * and whether every camera that will answer has (a library that knows it:
 * then nobody waits longer). Fd returns the descriptor or a failure code.
 * One thread at a time per watch. The window never calls these. */
typedef struct CameraWatchState
{
    unsigned int lost;
    unsigned int settled;
    unsigned int answers;
    unsigned int dropped;
} CameraWatchState;

int CAMERA_GigEWatchOpen(void **watch);
int CAMERA_GigEWatchSend(void *watch);
int CAMERA_GigEWatchFd(void *watch);
int CAMERA_GigEWatchRead(void *watch, CameraDeviceInfo *devices, unsigned int capacity, unsigned int *count,
                         CameraWatchState *state);
int CAMERA_GigEWatchClose(void *watch);

/* The computer's IPv4 interfaces that are up, as a search sends on them. */
typedef struct CameraInterface
{
    char name[16];
    uint32_t ip; /* host byte order */
    uint32_t mask;
    uint32_t index;
    uint32_t loopback;
} CameraInterface;

#define CAMERA_MAX_INTERFACES 64

typedef struct CameraInterfaceList
{
    uint32_t count;
    CameraInterface interfaces[CAMERA_MAX_INTERFACES];
} CameraInterfaceList;

int CAMERA_EnumInterfaces(CameraInterfaceList *list);

/* Gives a GigE camera that a search of our own heard (its record) a temporary
 * address on the network of the interface that heard it, by FORCEIP_CMD to
 * its MAC: the highest address from `last` down to `first` that is not the
 * interface's own, its network's or broadcast address, not in `avoid`, and
 * that no host answers for; the interface's mask, gateway 0.0.0.0; nothing is
 * stored in the camera for its next start. On success *readdressed is the
 * camera's record at its new address. *given is the address sent (0 when none
 * was). Fails with CAMERA_E_RESOURCE when no address is free (nothing sent),
 * CAMERA_E_TIMEOUT when the camera does not acknowledge, CAMERA_E_NOT_FOUND
 * when it is not heard at its new address, CAMERA_E_PARAMETER for a record
 * with a zero MAC or no interface, CAMERA_E_SUPPORT for a MAC that is not a
 * unicast one or that another answer carries (nothing sent). Blocks for as
 * long as that takes (a few seconds at most); may be called from any thread,
 * beside the other calls. */
int CAMERA_GigEReaddress(const CameraDeviceInfo *camera, uint32_t first, uint32_t last, const uint32_t *avoid,
                         unsigned int avoidCount, uint32_t *given, CameraDeviceInfo *readdressed);

#ifdef __cplusplus
}
#endif

/* The window reads the USB3 Vision texts at these byte offsets; the GigE
 * record's additions stay inside the room the USB3 one takes anyway. */
#ifdef __cplusplus
static_assert(offsetof(CameraDeviceInfo, special.usb3.modelName) == 172, "USB3 model name offset");
static_assert(offsetof(CameraDeviceInfo, special.usb3.serialNumber) == 428, "USB3 serial number offset");
static_assert(sizeof(CameraGigEInfo) <= sizeof(CameraUsb3Info), "the GigE record fits the union");
#else
_Static_assert(offsetof(CameraDeviceInfo, special.usb3.modelName) == 172, "USB3 model name offset");
_Static_assert(offsetof(CameraDeviceInfo, special.usb3.serialNumber) == 428, "USB3 serial number offset");
_Static_assert(sizeof(CameraGigEInfo) <= sizeof(CameraUsb3Info), "the GigE record fits the union");
#endif

#endif
