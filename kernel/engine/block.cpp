#include "kernel/engine/block.h"

#include "kernel/engine/block_params.h"

std::uint32_t KzBlock::SetParam(KzParamId id, const std::uint32_t* value) {
    const KzParamTable* const table = Params();
    if (table == nullptr) {
        return KZ_ENGINE_ERR_UNSUPPORTED;
    }
    return table->Apply(*this, id, value, host);
}
