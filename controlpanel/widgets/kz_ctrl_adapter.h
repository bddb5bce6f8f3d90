// KzHWNDCtrlAdapter: the widget over one Win32 control, the base of every
// adapter. It subclasses the control to see its messages (one shared
// subclass procedure, a process-wide map from control to adapter, UI thread
// only) and answers its defaults once the control is gone. A plain adapter
// serves static texts and push buttons.
#pragma once

#include "controlpanel/widgets/kz_widget.h"

class KzHWNDCtrlAdapter : public IKzWidget {
  public:
    // A handle that is no window leaves an adapter that answers its defaults.
    explicit KzHWNDCtrlAdapter(HWND control);
    ~KzHWNDCtrlAdapter() override;
    KzHWNDCtrlAdapter(const KzHWNDCtrlAdapter&) = delete;
    KzHWNDCtrlAdapter& operator=(const KzHWNDCtrlAdapter&) = delete;

    int GetID() override;
    void Enable(bool enable) override;
    bool IsEnabled() override;
    void Show(bool show) override;
    bool IsVisible() override;
    void SetValue(int value) override;
    void SaveRestoreValue(bool restore) override;
    int GetValue() override;
    void SetText(const WCHAR* text) override;
    void GetText(WCHAR* buffer, std::uint32_t* length) override;
    void SetCallback(KzWidgetCallback callback, void* context) override;
    int Command(int op, int index, int arg, int spare1, int spare2, std::uintptr_t param,
                std::uintptr_t data) override;
    // A message of the control before its own procedure; true when handled
    // (the control's procedure then does not see it).
    virtual bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

    void FireClicked();
    void FireChanged(std::uint32_t flag);
    HWND Control() const { return control_; }
    // The control's window while it exists, else null.
    HWND Live() const;
    // Gives the control its own procedure back and forgets it.
    void Unsubclass();

    // The adapter of a control, or null.
    static KzHWNDCtrlAdapter* FromWindow(HWND control);

  private:
    static LRESULT SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND control_ = nullptr;
    WNDPROC previous_ = nullptr;
    int remembered_ = 0;
    KzWidgetCallback callback_ = nullptr;
    void* context_ = nullptr;
};

// Whether the button's style is a push button (BS_PUSHBUTTON or BS_DEFPUSHBUTTON).
bool KzIsPushButton(HWND control);
