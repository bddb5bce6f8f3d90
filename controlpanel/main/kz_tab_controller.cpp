// The tab controller base's interval test.
#include "controlpanel/main/kz_tab_controller.h"

bool KzTabController::Elapsed(std::uint32_t now, std::uint32_t interval) {
    if (lastTick_ == 0) {
        lastTick_ = now;
        return false;
    }
    // Unsigned subtraction survives a tick wrap: now 5 with last 0xFFFFFFF0 gives 21.
    if (now - lastTick_ > interval) {
        lastTick_ = now;
        return true;
    }
    return false;
}
