// A driver-message service that records what the applet's wrappers send and
// answers queries with a prepared reply, or with replies chosen per message.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "devmgr/kmsg/kz_driver_message_service.h"
#include "shared/kz_result.h"

// One sent message: each parameter's bytes copied out of the caller's buffers, and the reply size
// asked for, which is 0 for SendMessage.
struct SentMessage {
    std::uint32_t id;
    std::vector<std::vector<std::uint8_t>> parameters;
    std::uint32_t replySize;
};

// Records each message and answers queries with a prepared reply.
class RecordingService : public KzDriverMessageService {
  public:
    bool Ping() override { return true; }
    std::uint32_t Open(KzDriverMessageCallback) override { return KZ_S_OK; }
    std::uint32_t Close() override { return KZ_S_OK; }
    // Plain sends are recorded and answered only with `result`. No reply buffer is touched.
    std::uint32_t SendMessage(std::uint32_t id, std::uint32_t count, const void* const* parameters,
                              const std::uint32_t* sizes) override {
        Record(id, count, parameters, sizes, 0);
        return result;
    }
    // The message is recorded first, so `answer` sees it as `sent.back()`. A reply is filled only
    // when `result` succeeds. `answer` wins over `reply`, and `reply` copies at most `replySize`
    // bytes. For example, an 8-byte reply into a 4-byte request copies 4. A shorter reply leaves
    // the rest of `out` as the caller left it.
    std::uint32_t SendAndReceive(std::uint32_t id, std::uint32_t count,
                                 const void* const* parameters, const std::uint32_t* sizes,
                                 void* out, std::uint32_t replySize) override {
        Record(id, count, parameters, sizes, replySize);
        if (KzSucceeded(result)) {
            if (answer) {
                answer(sent.back(), out, replySize);
            } else if (!reply.empty()) {
                std::memcpy(out, reply.data(), std::min<std::size_t>(replySize, reply.size()));
            }
        }
        return result;
    }
    std::uint32_t AddMessageHandler(KzDriverMessageCallback, void*, std::uint8_t) override {
        return KZ_S_OK;
    }
    std::uint32_t RemoveMessageHandler(KzDriverMessageCallback, void*, std::uint8_t) override {
        return KZ_S_OK;
    }
    std::uint32_t Reserved() override { return KZ_S_OK; }

    // Stores the object bytes of `value` by memcpy, to be handed back on every later query until
    // they are replaced.
    template <typename T>
    void Reply(const T& value) {
        reply.resize(sizeof value);
        std::memcpy(reply.data(), &value, sizeof value);
    }

    std::vector<SentMessage> sent;
    std::vector<std::uint8_t> reply;
    KzResult result = KZ_S_OK;
    // When set, fills each query's reply instead of `reply`.
    std::function<void(const SentMessage&, void*, std::uint32_t)> answer;

  private:
    // Copies `sizes[i]` bytes from each `parameters[i]`, so the record stays readable after the
    // caller's buffers are gone.
    void Record(std::uint32_t id, std::uint32_t count, const void* const* parameters,
                const std::uint32_t* sizes, std::uint32_t replySize) {
        SentMessage message{id, {}, replySize};
        for (std::uint32_t i = 0; i < count; ++i) {
            const auto* bytes = static_cast<const std::uint8_t*>(parameters[i]);
            message.parameters.emplace_back(bytes, bytes + sizes[i]);
        }
        sent.push_back(message);
    }
};
