#ifndef LIBRARYSUPPORT_H
#define LIBRARYSUPPORT_H

#ifndef TESSAVO_CAMERA_LIBRARY
#error "camera/librarysupport.h: only the camera libraries and their tests include it"
#endif

// What both camera libraries need to keep the interface's promises.

#include "camera/cameracontrol.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace librarysupport {

// Live handles by number. Numbers are never reused, so a destroyed handle
// stays unknown instead of reaching a newer one, and nothing freed is touched.
template<typename Handle>
class HandleRegistry
{
public:
    void *add(const Handle &handle)
    {
        const std::uintptr_t id = m_next++;
        m_handles[id] = handle;
        return reinterpret_cast<void *>(id);
    }
    Handle *find(void *handle)
    {
        auto it = m_handles.find(reinterpret_cast<std::uintptr_t>(handle));
        return it == m_handles.end() ? nullptr : &it->second;
    }
    void remove(void *handle) { m_handles.erase(reinterpret_cast<std::uintptr_t>(handle)); }
    std::size_t size() const { return m_handles.size(); }

private:
    std::map<std::uintptr_t, Handle> m_handles;
    std::uintptr_t m_next = 1;
};

// The argument checks every enumeration makes first.
inline int checkEnumeration(unsigned int transportLayerMask, const CameraDeviceList *list)
{
    if (!list)
        return CAMERA_E_PARAMETER;
    if ((transportLayerMask & (CAMERA_TL_GIGE | CAMERA_TL_USB3)) == 0)
        return CAMERA_E_SUPPORT;
    return 0;
}

// The buffer checks every memory access makes before touching it or the device.
inline int checkBuffer(const void *buffer, int64_t length)
{
    if (!buffer || length <= 0 || length > CAMERA_MAX_MEMORY_ACCESS)
        return CAMERA_E_PARAMETER;
    return 0;
}

// A NUL-terminated copy that fits the field, cut if need be.
inline void copyText(char *field, std::size_t size, const char *text)
{
    if (!text)
        text = "";
    const std::size_t n = std::min(size - 1, std::strlen(text));
    std::memcpy(field, text, n);
    field[n] = '\0';
}

// Fills the caller's list with pointers into records, which the library keeps
// until its next enumeration.
inline void publish(std::vector<CameraDeviceInfo> &records, CameraDeviceList *list)
{
    std::memset(list, 0, sizeof *list);
    list->deviceCount = static_cast<uint32_t>(std::min<std::size_t>(records.size(), CAMERA_MAX_DEVICES));
    for (uint32_t i = 0; i < list->deviceCount; ++i)
        list->devices[i] = &records[i];
}

}

#endif
