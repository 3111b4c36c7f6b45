#ifndef SIMULATEDSUPPORT_H
#define SIMULATEDSUPPORT_H

#include "camera/simulated/simulatedcameras.h"
#include "testsupport.h"
#include "ui/mainwindow.h"

#include <vector>

// What the window tests on simulated cameras share.

inline const std::vector<simulated::CameraSpec> kTwoCameras{
    {simulated::Transport::GigE, QStringLiteral("ModelG"), QStringLiteral("G001")},
    {simulated::Transport::Usb3, QStringLiteral("ModelU"), QStringLiteral("U002")},
};

// Whether the window holds a handle: Read reaches the library only then.
inline bool holdsHandle(MainWindow &w)
{
    const int before = simulated::journal().size();
    clickButton(w, QStringLiteral("btnRead"));
    return simulated::journal().size() > before
           && simulated::journal().last().startsWith(QLatin1String("MV_CC_ReadMemory("));
}

#endif
