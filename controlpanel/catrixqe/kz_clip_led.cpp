/*
 * Lights the lamp on each pending trigger and darkens it once the hold time passes without a new
 * one.
 */
#include "controlpanel/catrixqe/kz_clip_led.h"

void KzClipLed::Poll(std::uint32_t ticks) {
    if (pending_.exchange(false)) {
        if (led_->GetValue() == 0) {
            led_->SetValue(1);
        }
        lit_ = true;
        litTick_ = ticks;
    } else if (lit_ && ticks - litTick_ > KZ_CLIP_HOLD_MS) {
        // The unsigned difference still comes out right when the tick count wraps.
        if (led_->GetValue() != 0) {
            led_->SetValue(0);
        }
        lit_ = false;
    }
}
