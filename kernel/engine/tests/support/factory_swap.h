// Builds whose blocks cannot be made: the standard block-type table with some creators changed
// (or removed), and a variant whose factory a test may swap for one over such a table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kernel/engine/engine_bus_set.h"
#include "kernel/engine/engine_message.h"
#include "kernel/engine/factory/block_factory.h"
#include "kernel/engine/factory/block_type_table.h"
#include "kernel/engine/variant/engine_variant.h"

// The standard type table with some rows changed.
class KzEditedBlockTypes {
  public:
    KzEditedBlockTypes()
        : rows_(KzStandardBlockTypes().rows,
                KzStandardBlockTypes().rows + KzStandardBlockTypes().count) {}
    // Type `type` is made by `create` (null: it cannot be made).
    KzEditedBlockTypes& Set(std::uint32_t type, KzBlockCreateFn create) {
        for (KzBlockTypeEntry& r : rows_) {
            if (r.type == type) {
                r.create = create;
            }
        }
        return *this;
    }
    KzBlockTypeTable Table() const {
        return KzBlockTypeTable{rows_.data(), static_cast<std::uint32_t>(rows_.size())};
    }

  private:
    std::vector<KzBlockTypeEntry> rows_;
};

// A variant whose factory a test may swap for another. The variant's own factory comes back
// before the base destructor deletes it; the swapped-in factory must outlive the blocks it made,
// which may be bound to its buffers.
template <typename Variant>
class KzFactorySwapVariant : public Variant {
  public:
    using Variant::Variant;
    ~KzFactorySwapVariant() override { RestoreFactory(); }
    void UseFactory(KzBlockFactory* other) {
        if (saved_ == nullptr) {
            saved_ = this->factory;
        }
        this->factory = other;
    }
    void RestoreFactory() {
        if (saved_ != nullptr) {
            this->factory = saved_;
            saved_ = nullptr;
        }
    }

  private:
    KzBlockFactory* saved_ = nullptr;
};

// A pair build whose mixer cannot be made: `code` is built at pair position d and enabled, then
// built again through a factory that cannot make `mixerType`. InstallBlock refuses the missing
// mixer, so the new effect sits disabled in d and the old mixer stays in d + 1, enabled.
template <typename Variant>
void KzExpectMissingMixerKeepsTheOld(KzFactorySwapVariant<Variant>& variant, KzEngineBusSet& buses,
                                     const KzEngineContext& ctx, std::uint32_t d,
                                     std::uint32_t code, std::uint32_t mixerType) {
    auto command = [&](std::uint32_t sub, std::uint32_t value) {
        const KzEngineMessage m{KzMakeMessageWord(KZ_ENGINE_CLASS_VARIANT, sub, d), 0, value, 0};
        return variant.Command16(&m);
    };
    ASSERT_EQ(command(0, code), 0u);
    ASSERT_EQ(command(3, 1), 0u);
    KzBlock* const oldEffect = variant.slot(d)->block;
    KzBlock* const oldMixer = variant.slot(d + 1)->block;
    ASSERT_NE(oldMixer, nullptr);
    const KzEditedBlockTypes types = KzEditedBlockTypes().Set(mixerType, nullptr);
    const KzBlockTypeTable noMixer = types.Table();
    KzBlockFactory factory(&buses, &ctx, noMixer);
    variant.UseFactory(&factory);
    EXPECT_EQ(command(0, code), 0u);
    EXPECT_NE(variant.slot(d)->block, nullptr);
    EXPECT_NE(variant.slot(d)->block, oldEffect);
    EXPECT_EQ(variant.slot(d)->enabled, 0);
    EXPECT_EQ(variant.slot(d + 1)->block, oldMixer);
    EXPECT_EQ(variant.slot(d + 1)->enabled, 1);
    variant.RestoreFactory();
    // The new effect may be bound to the swapped factory's buffers: it goes before they do.
    EXPECT_EQ(command(1, 0), 0u);
}
