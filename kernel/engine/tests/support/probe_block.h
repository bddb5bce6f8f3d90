// A small block for the factory, chain, link and variant tests: it records what reaches it and
// answers what the test asks.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/engine/block.h"
#include "kernel/engine/factory/block_create_args.h"
#include "kernel/engine/factory/shared_delay_line.h"

struct KzProbeCall {
    KzParamId id;
    std::uint32_t value;
};

class KzProbeBlock : public KzBlock {
  public:
    explicit KzProbeBlock(const KzBlockCreateArgs& a = {}, std::uint32_t type = 0)
        : type(type), args(a) {
        host = a.host;
        BindBuses(a.inputs, a.outputs);
        ++alive;
    }
    ~KzProbeBlock() override {
        --alive;
        ++deleted;
        if (ownsLine) {
            delete args.line;
        }
    }
    void Reset() override { ++resets; }
    void Process(std::uint32_t frames) override {
        ++processed;
        // Writes every output it has, as a block that does not test its pointers would.
        for (float* o : out) {
            for (std::uint32_t i = 0; i < frames && o != nullptr; ++i) {
                o[i] = 1.0f;
            }
        }
    }
    std::uint32_t Sanitize() override { return sanitizeAnswer; }
    std::uint32_t SetParam(KzParamId id, const std::uint32_t* value) override {
        calls.push_back({id, *value});
        return paramAnswer;
    }
    std::uint32_t SetEnabled(std::uint8_t on) override {
        lastEnabled = on;
        return enableAnswer;
    }
    std::uint32_t Update() override { return updateAnswer; }

    std::uint32_t type;
    KzBlockCreateArgs args;
    bool ownsLine = false;
    std::vector<KzProbeCall> calls;
    std::uint32_t paramAnswer = 0;
    std::uint32_t enableAnswer = 1;
    std::uint32_t updateAnswer = 0;
    std::uint32_t sanitizeAnswer = 0;
    std::uint32_t resets = 0;
    std::uint32_t processed = 0;
    int lastEnabled = -1;

    static inline int alive = 0;
    static inline int deleted = 0;
};
