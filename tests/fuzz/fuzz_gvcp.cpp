// Any datagram that reaches one of our GVCP sockets, or a stand-in camera's:
// a discovery answer is taken only when it is whole and to our request, with
// every text within its field; an acknowledgement or a command never gives
// more payload than came, and no field is read past it.
#include "camera/aravis/gvcp/channel.h"
#include "camera/aravis/gvcp/gvcp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Every byte it says is there can be read.
void touch(const uint8_t *p, std::size_t n)
{
    volatile uint8_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum = uint8_t(sum + p[i]);
}

void inside(const uint8_t *p, std::size_t n, const uint8_t *data, std::size_t size)
{
    if (n > 0 && (p < data || p + n > data + size))
        std::abort();
    touch(p, n);
}

}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const uint16_t id = size >= 8 ? uint16_t(data[6] << 8 | data[7]) : 1;
    if (const auto answer = gvcp::parseDiscoveryAck(data, size, id)) {
        if (size < 8 + 0xf8 || answer->ip == 0 || answer->ip == 0xffffffffu)
            std::abort();
        if (answer->serial[sizeof answer->serial - 1] || answer->model[sizeof answer->model - 1]
            || answer->manufacturer[sizeof answer->manufacturer - 1] || answer->userName[sizeof answer->userName - 1])
            std::abort();
    }
    if (const auto ack = gvcp::parseAck(data, size)) {
        if (size < 8 || ack->payload != data + 8 || ack->size > size - 8)
            std::abort();
        inside(ack->payload, ack->size, data, size);
        gvcp::pendingMs(*ack);
        if (gvcp::registerValues(*ack, 64).size() * 4 > ack->size)
            std::abort();
        const uint32_t address = ack->size >= 4 ? gvcp::u32(ack->payload) : 0;
        for (const uint32_t count : {0u, 4u, 512u}) {
            if (const auto bytes = gvcp::memoryRead(*ack, address, count))
                inside(*bytes, count, data, size);
        }
    } else if (size >= 8) {
        std::abort();
    }
    if (const auto command = gvcp::parseCommand(data, size)) {
        inside(command->payload, command->size, data, size);
        if (const auto addresses = gvcp::readRegAddresses(*command); addresses && addresses->size() * 4 > command->size)
            std::abort();
        if (const auto writes = gvcp::registerWrites(*command); writes && writes->size() * 8 > command->size)
            std::abort();
        gvcp::readMemRequest(*command);
        if (const auto write = gvcp::writeMemRequest(*command))
            inside(write->data, write->count, data, size);
        gvcp::forceIpRequest(*command);
    }
    return 0;
}
