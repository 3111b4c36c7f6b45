// The digest and the block layout, each beside QCryptographicHash alone on
// bytes of the same length.
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>

namespace {

const QString kText = QStringLiteral("Tessavo-Camera01");

// What Encrypt computes: the text, then the build's salt and suffix.
void BM_Digest(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(contentDigest(kText));
}
BENCHMARK(BM_Digest);

// 16 + 17 + 4 bytes, as many as the digest hashes.
void BM_Md5OfDigestInput(benchmark::State &state)
{
    const QByteArray bytes = (kText + QStringLiteral("abcdefghijklmnopq1234")).toLatin1();
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(bytes, QCryptographicHash::Md5));
}
BENCHMARK(BM_Md5OfDigestInput);

void BM_BuildBlock(benchmark::State &state)
{
    const QByteArray content = QByteArray::fromHex("44ed0582d7995195674a58d5268628d4");
    for (auto _ : state)
        benchmark::DoNotOptimize(storage::buildBlock(content));
}
BENCHMARK(BM_BuildBlock);

void BM_Md5OfContent(benchmark::State &state)
{
    const QByteArray content = QByteArray::fromHex("44ed0582d7995195674a58d5268628d4");
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(content, QCryptographicHash::Md5));
}
BENCHMARK(BM_Md5OfContent);

void BM_ParseBlock(benchmark::State &state)
{
    const QByteArray block = *storage::buildBlock(QByteArray::fromHex("44ed0582d7995195674a58d5268628d4"));
    for (auto _ : state)
        benchmark::DoNotOptimize(storage::parseBlock(block));
}
BENCHMARK(BM_ParseBlock);

void BM_Md5OfBlock(benchmark::State &state)
{
    const QByteArray block = *storage::buildBlock(QByteArray::fromHex("44ed0582d7995195674a58d5268628d4"));
    for (auto _ : state)
        benchmark::DoNotOptimize(QCryptographicHash::hash(block, QCryptographicHash::Md5));
}
BENCHMARK(BM_Md5OfBlock);

}

BENCHMARK_MAIN();
