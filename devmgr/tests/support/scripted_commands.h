// A command client whose driver is a script: each request is recorded, and
// its reply is what the test says a driver sends (the bytes written over the
// request, the reply length, whether the exchange succeeded). Requests the
// script has no reply for succeed with a reply length of 0.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "devmgr/command/kz_legacy_commands.h"

struct ScriptedReply {
    bool ok = true;
    std::vector<std::uint8_t> bytes;  // written over the request from offset 0
    std::uint32_t length = 0;         // the reply length the driver says
};

class ScriptedCommands : public KzTunnelCommands {
  public:
    explicit ScriptedCommands(bool wideEngineMessages = false) : wide_(wideEngineMessages) {}

    void Reply(ScriptedReply reply) { replies_.push_back(std::move(reply)); }
    // A read's reply: the value at +4, reply length 8.
    void ReplyValue(std::uint32_t value) {
        ScriptedReply reply{true, std::vector<std::uint8_t>(8, 0), 8};
        std::memcpy(reply.bytes.data() + 4, &value, 4);
        Reply(reply);
    }
    void Fail() { Reply(ScriptedReply{false, {}, 0}); }

    // What went out: each request's bytes as sent (engine payloads and captures too).
    std::vector<std::vector<std::uint8_t>> sent;

  protected:
    bool Exchange(std::uint8_t* request, std::uint32_t* length) override {
        sent.emplace_back(request, request + *length);
        const ScriptedReply reply = Next();
        if (!reply.ok) {
            return false;
        }
        if (!reply.bytes.empty()) {
            std::memcpy(request, reply.bytes.data(),
                        std::min<std::size_t>(reply.bytes.size(), *length));
        }
        // As the transports do: a reply longer than the request is a failure.
        if (reply.length > *length) {
            return false;
        }
        *length = reply.length;
        return true;
    }
    bool ExchangeEngine(const void* payload, std::uint32_t length, std::uint32_t* result) override {
        const auto* bytes = static_cast<const std::uint8_t*>(payload);
        sent.emplace_back(bytes, bytes + length);
        const ScriptedReply reply = Next();
        if (!reply.ok || reply.bytes.size() < 4) {
            return false;
        }
        std::memcpy(result, reply.bytes.data(), 4);
        return true;
    }
    bool ExchangeCapture(const std::uint8_t* request, std::uint8_t* out,
                         std::uint32_t length) override {
        sent.emplace_back(request, request + 8);
        const ScriptedReply reply = Next();
        if (!reply.ok || reply.bytes.size() < length) {
            return false;
        }
        std::memcpy(out, reply.bytes.data(), length);
        return true;
    }
    bool ExchangeVersion(std::uint8_t* out, std::uint32_t* returned) override {
        sent.emplace_back();
        const ScriptedReply reply = Next();
        if (!reply.ok) {
            return false;
        }
        if (!reply.bytes.empty()) {
            std::memcpy(out, reply.bytes.data(), std::min<std::size_t>(reply.bytes.size(), 68));
        }
        *returned = reply.length;
        return true;
    }
    bool WideEngineMessages() const override { return wide_; }

  private:
    ScriptedReply Next() {
        if (replies_.empty()) {
            return ScriptedReply{true, {}, 0};
        }
        ScriptedReply reply = replies_.front();
        replies_.pop_front();
        return reply;
    }

    bool wide_;
    std::deque<ScriptedReply> replies_;
};
