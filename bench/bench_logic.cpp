// The digest and the block layout, each beside QCryptographicHash alone on
// the same bytes.
#include "digest/contentdigest.h"
#include "storage/storageblock.h"

#include <benchmark/benchmark.h>

#include <QCryptographicHash>

namespace {

const QString kText = QStringLiteral("Tessavo-Camera01");
const QString kSalt = QStringLiteral("abcdefghijklmnopq");
const QString kSuffix = QStringLiteral("1234");

void BM_Digest(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(contentDigest(kText, kSalt, kSuffix));
}
BENCHMARK(BM_Digest);

void BM_Md5OfDigestInput(benchmark::State &state)
{
    const QByteArray bytes = (kText + kSalt + kSuffix).toLatin1();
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
