// The model control of a device, chosen by its capability record's model class.
#include "kernel/driver/device_caps.h"
#include "kernel/driver/model/kz_tawny_model_control.h"
#include "kernel/driver/model/kz_z5_model_control.h"

// Picks the control class from the model class alone. productId is passed only to the eight-input
// and Z5 controls, and any class not listed gets the base KzModelControl built with that same
// class number. The caller receives the new object as its port.
KzModelControlPort* KzCreateModelControl(std::uint32_t modelClass, std::uint16_t productId) {
    switch (modelClass) {
        case KZ_MODEL_CLASS_EIGHT_INPUT:
            return new (NonPagedPool) KzTawnyModelControl(productId);
        case KZ_MODEL_CLASS_CATRIX_Z5:
            return new (NonPagedPool) KzZ5ModelControl(productId);
        case KZ_MODEL_CLASS_DESKTOP_INTERFACE:
            return new (NonPagedPool) KzBrenModelControl();
        default:
            return new (NonPagedPool) KzModelControl(modelClass);
    }
}
