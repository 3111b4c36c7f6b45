#ifndef GVCP_H
#define GVCP_H

#ifndef TESSAVO_CAMERA_ARAVIS_INSIDE
#error "camera/aravis/gvcp.h: only the aravis camera library and tests include it"
#endif

#include <cstdint>

// The two GigE Vision control commands this library sends itself, beside
// aravis: a register read (whether another controller holds a camera) and a
// memory read as a monitor. aravis cannot open a camera without trying to
// take control of it, which another controller's camera answers with silence
// and aravis with its full retries.
namespace gvcp {

// Each returns 0 or a camera interface failure code: CAMERA_E_TIMEOUT when
// the camera does not answer (tries of timeoutMs each), CAMERA_E_ACCESS_DENIED,
// CAMERA_E_ADDRESS or CAMERA_E_PROTOCOL when it answers with an error.
// ip is an IPv4 address in host byte order.
int readRegister(uint32_t ip, uint32_t address, uint32_t *value, int tries = 3, int timeoutMs = 200);
int readMemory(uint32_t ip, uint32_t address, void *buffer, uint32_t length, int tries = 5, int timeoutMs = 500);

// The control channel privilege register: its exclusive and control bits say
// a controller holds the camera.
constexpr uint32_t kControlPrivilege = 0x0a00;
constexpr uint32_t kControlHeld = 0x3;

}

#endif
