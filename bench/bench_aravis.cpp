// camera_aravis beside bare aravis calls, against aravis's fake GigE camera
// on loopback. Run it inside a private network namespace (scripts/bench does).
#include "camera/cameracontrol.h"

#include <arv.h>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

ArvGvFakeCamera *g_fake = nullptr;

void BM_Enumerate(benchmark::State &state)
{
    CameraDeviceList list{};
    for (auto _ : state)
        MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &list);
    if (list.deviceCount != 1)
        state.SkipWithError("the fake camera was not found");
}
BENCHMARK(BM_Enumerate)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ArvUpdateDeviceList(benchmark::State &state)
{
    for (auto _ : state)
        arv_update_device_list();
}
BENCHMARK(BM_ArvUpdateDeviceList)->Iterations(3)->Unit(benchmark::kMillisecond);

void *openFake()
{
    CameraDeviceList list{};
    void *handle = nullptr;
    if (MV_CC_EnumDevices(CAMERA_TL_GIGE, &list) != 0 || list.deviceCount == 0
        || MV_CC_CreateHandle(&handle, list.devices[0]) != 0)
        return nullptr;
    if (MV_CC_OpenDevice(handle, 1, 0) != 0) {
        MV_CC_DestroyHandle(handle);
        return nullptr;
    }
    return handle;
}

template<bool Write>
void BM_Memory(benchmark::State &state)
{
    void *handle = openFake();
    if (!handle) {
        state.SkipWithError("cannot open the fake camera");
        return;
    }
    std::vector<char> buffer(512, 0x5a);
    for (auto _ : state) {
        const int rc = Write ? MV_CC_WriteMemory(handle, buffer.data(), 0x1000, 512)
                             : MV_CC_ReadMemory(handle, buffer.data(), 0x1000, 512);
        if (rc != 0) {
            state.SkipWithError("memory access failed");
            break;
        }
    }
    MV_CC_CloseDevice(handle);
    MV_CC_DestroyHandle(handle);
}
BENCHMARK_TEMPLATE(BM_Memory, false)->Name("BM_Read")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Memory, true)->Name("BM_Write")->Unit(benchmark::kMicrosecond);

template<bool Write>
void BM_ArvMemory(benchmark::State &state)
{
    arv_update_device_list();
    GError *error = nullptr;
    ArvDevice *device = arv_open_device("127.0.0.1", &error);
    g_clear_error(&error);
    if (!device) {
        state.SkipWithError("cannot open the fake camera");
        return;
    }
    std::vector<char> buffer(512, 0x5a);
    for (auto _ : state) {
        const gboolean ok = Write ? arv_device_write_memory(device, 0x1000, 512, buffer.data(), &error)
                                  : arv_device_read_memory(device, 0x1000, 512, buffer.data(), &error);
        if (!ok) {
            g_clear_error(&error);
            state.SkipWithError("memory access failed");
            break;
        }
    }
    g_object_unref(device);
}
BENCHMARK_TEMPLATE(BM_ArvMemory, false)->Name("BM_ArvReadMemory")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_ArvMemory, true)->Name("BM_ArvWriteMemory")->Unit(benchmark::kMicrosecond);

}

int main(int argc, char **argv)
{
    g_fake = arv_gv_fake_camera_new("127.0.0.1", "BENCH01");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_clear_object(&g_fake);
    return 0;
}
