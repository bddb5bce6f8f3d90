// The filter description name a control looks its driver's filter up by, for
// the control classes that have one; null for the others.
#pragma once

#include "devmgr/control/kz_device_controls.h"

inline const char* ControlFilterName(KzDeviceControlBase* control) {
    if (auto* c = dynamic_cast<KzBrenControl*>(control)) {
        return c->FilterDescriptionName();
    }
    if (auto* c = dynamic_cast<KzBrenControl2*>(control)) {
        return c->FilterDescriptionName();
    }
    if (auto* c = dynamic_cast<KzQeControl*>(control)) {
        return c->FilterDescriptionName();
    }
    if (auto* c = dynamic_cast<KzQeLiveQoControl*>(control)) {
        return c->FilterDescriptionName();
    }
    return nullptr;
}
