// A refresh of the window with 1, 16 and 256 simulated cameras, beside the
// same library calls made bare, and beside those calls filling a camera list
// with ready-made labels.
#include "camera/cameracontrol.h"
#include "camera/labels.h"
#include "camera/simulated/simulatedcameras.h"
#include "ui/mainwindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QPushButton>

#include <cstring>

namespace {

void attach(int count)
{
    simulated::reset();
    simulated::setJournaling(false);
    std::vector<simulated::CameraSpec> cameras;
    cameras.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        cameras.push_back({simulated::Transport::Usb3, QStringLiteral("Model"), QStringLiteral("SN%1").arg(i)});
    simulated::setCameras(cameras);
}

void BM_WindowRefresh(benchmark::State &state)
{
    attach(int(state.range(0)));
    MainWindow window;
    QPushButton *refresh = window.findChild<QPushButton *>(QStringLiteral("btnRefresh"));
    for (auto _ : state)
        refresh->click();
}
BENCHMARK(BM_WindowRefresh)->Arg(1)->Arg(16)->Arg(256);

// Close, destroy, enumerate, create, open: what a refresh asks of the
// library. With a list, the labels are made before and only added.
template<bool WithList>
void BM_BareRefresh(benchmark::State &state)
{
    attach(int(state.range(0)));
    CameraDeviceList list;
    void *handle = nullptr;
    QComboBox combo;
    QStringList labels;
    std::memset(&list, 0, sizeof list);
    MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &list);
    for (unsigned int i = 0; i < list.deviceCount; ++i)
        labels << deviceLabel(*list.devices[i]);
    for (auto _ : state) {
        if (handle) {
            MV_CC_CloseDevice(handle);
            MV_CC_DestroyHandle(handle);
        }
        if (WithList)
            combo.clear();
        std::memset(&list, 0, sizeof list);
        MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &list);
        if (WithList)
            combo.addItems(labels);
        MV_CC_CreateHandle(&handle, list.devices[0]);
        MV_CC_OpenDevice(handle, 1, 0);
    }
    MV_CC_CloseDevice(handle);
    MV_CC_DestroyHandle(handle);
}
BENCHMARK_TEMPLATE(BM_BareRefresh, false)->Name("BM_BareLibraryRefresh")->Arg(1)->Arg(16)->Arg(256);
BENCHMARK_TEMPLATE(BM_BareRefresh, true)->Name("BM_BareRefreshWithList")->Arg(1)->Arg(16)->Arg(256);

}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "tessavo.*=false");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
