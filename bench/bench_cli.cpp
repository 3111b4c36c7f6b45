// tessavo-cli writing 256 simulated cameras with --all, beside the bare
// library calls for the same work: one enumeration, then per camera create,
// open, write, read back, compare, close, destroy.
#include "camera/cameracontrol.h"
#include "camera/simulated/simulatedcameras.h"
#include "cli/clirun.h"
#include "storage/storageblock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTextStream>

#include <cstring>

namespace {

constexpr int kCameras = 256;

void attach()
{
    simulated::reset();
    simulated::setJournaling(false);
    std::vector<simulated::CameraSpec> cameras;
    cameras.reserve(kCameras);
    for (int i = 0; i < kCameras; ++i)
        cameras.push_back({simulated::Transport::GigE, QStringLiteral("Model"), QStringLiteral("SN%1").arg(i)});
    simulated::setCameras(cameras);
}

void BM_CliWriteAll(benchmark::State &state)
{
    attach();
    const QStringList arguments{"tessavo-cli", "write", "--hex", "44ed0582d7995195674a58d5268628d4", "--all"};
    QString out;
    QString err;
    for (auto _ : state) {
        out.clear();
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        if (cli::runCli(arguments, outStream, errStream) != 0) {
            state.SkipWithError("the write failed");
            break;
        }
    }
}
BENCHMARK(BM_CliWriteAll)->Unit(benchmark::kMicrosecond);

void BM_BareWriteAll(benchmark::State &state)
{
    attach();
    const QByteArray block = *storage::buildBlock(QByteArray::fromHex("44ed0582d7995195674a58d5268628d4"));
    QByteArray back(block.size(), '\0');
    CameraDeviceList list;
    for (auto _ : state) {
        std::memset(&list, 0, sizeof list);
        MV_CC_EnumDevices(CAMERA_TL_GIGE | CAMERA_TL_USB3, &list);
        for (unsigned int i = 0; i < list.deviceCount; ++i) {
            void *handle = nullptr;
            MV_CC_CreateHandle(&handle, list.devices[i]);
            MV_CC_OpenDevice(handle, 1, 0);
            MV_CC_WriteMemory(handle, block.constData(), storage::kBlockAddress, block.size());
            MV_CC_ReadMemory(handle, back.data(), storage::kBlockAddress, back.size());
            benchmark::DoNotOptimize(back == block);
            MV_CC_CloseDevice(handle);
            MV_CC_DestroyHandle(handle);
        }
    }
}
BENCHMARK(BM_BareWriteAll)->Unit(benchmark::kMicrosecond);

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
