// Any datagram that reaches one of our GVCP sockets: a discovery answer is
// taken only when it is whole and to our request, with every text within
// its field; an acknowledgement never gives more payload than came.
#include "camera/aravis/gvcp/channel.h"
#include "camera/aravis/gvcp/gvcp.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
        // Every byte it says is there can be read.
        volatile uint8_t sum = 0;
        for (std::size_t i = 0; i < ack->size; ++i)
            sum = uint8_t(sum + ack->payload[i]);
    } else if (size >= 8) {
        std::abort();
    }
    return 0;
}
