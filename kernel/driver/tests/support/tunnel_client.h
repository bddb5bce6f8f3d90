// A legacy request through the tunnel property (KSPROPSETID_KzDrvIO id 0), as a control program
// sends it: an 8-byte request {command, sub, 0, 0, value} in a 544-byte request record, a
// 524-byte reply. For tests and fuzz targets that set the driver up through its own requests.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/io/device_object.h"
#include "platform/streamclass/ks_client.h"
#include "shared/kz_drvio_tunnel.h"
#include "shared/kz_property_sets.h"

// Answers the property's status; *value (when given) receives the u32 the reply carries at +4.
inline NTSTATUS KzTunnelCommand(PDEVICE_OBJECT filter, std::uint8_t command, std::uint8_t sub = 0,
                                std::uint32_t value = 0, std::uint32_t* replyValue = nullptr) {
    std::vector<std::uint8_t> request(KZ_DRVIO_REQUEST_BYTES, 0);
    std::vector<std::uint8_t> reply(KZ_DRVIO_REPLY_BYTES, 0);
    auto* head = reinterpret_cast<KzDrvIoRequest*>(request.data());
    head->Property =
        KSPROPERTY{KSPROPSETID_KzDrvIO, KSPROPERTY_KZDRVIO_COMMAND, KSPROPERTY_TYPE_GET};
    head->payload[0] = command;
    head->payload[1] = sub;
    std::memcpy(head->payload + 4, &value, sizeof(value));
    head->payloadLength = 8;
    ULONG returned = 0;
    const NTSTATUS status = KzKsFilterProperty(filter, request.data(), KZ_DRVIO_REQUEST_BYTES,
                                               reply.data(), KZ_DRVIO_REPLY_BYTES, &returned);
    if (replyValue != nullptr) {
        std::memcpy(replyValue, reply.data() + 4, sizeof(*replyValue));
    }
    return status;
}
