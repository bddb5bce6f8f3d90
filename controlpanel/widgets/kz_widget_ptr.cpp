// The shared do-nothing widget.
#include "controlpanel/widgets/kz_widget_ptr.h"

// Has no state and accepts every call, so a KzWidgetPtr can forward any call without checking for
// null.
class KzWidgetPtr::KzNullWidget : public IKzWidget {
  public:
    int GetID() override { return -1; }
    void Enable(bool) override {}
    bool IsEnabled() override { return false; }
    void Show(bool) override {}
    bool IsVisible() override { return false; }
    void SetValue(int) override {}
    void SaveRestoreValue(bool) override {}
    int GetValue() override { return 0; }
    void SetText(const WCHAR*) override {}
    void GetText(WCHAR*, std::uint32_t* length) override {
        // Writes 0 to the length and never touches the buffer, whatever capacity is passed.
        if (length != nullptr) {
            *length = 0;
        }
    }
    void SetCallback(KzWidgetCallback, void*) override {}
    int Command(int, int, int, int, int, std::uintptr_t, std::uintptr_t) override { return -1; }
};

IKzWidget* KzWidgetPtr::Get() const {
    // Made on first use, gone at the module's unload.
    static KzNullWidget null;
    // A null widget_ maps to the shared instance, so Get and operator-> never return null.
    return widget_ != nullptr ? widget_ : &null;
}
