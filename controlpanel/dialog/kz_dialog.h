// KzDialog: a dialog from a template of the applet's resources, run modally
// or modeless. One shared dialog procedure routes the dialog's messages to
// the virtual operations, turns control notifications into the callbacks of
// the dialog's widgets, and delivers events that other threads post
// (IKzEventQueue) on the UI thread.
#pragma once

#include <atomic>

#include "controlpanel/dialog/kz_event_queue.h"
#include "controlpanel/widgets/kz_trackbar_drag.h"
#include "controlpanel/widgets/kz_widget_store.h"
#include "platform/user/dialogs.h"

class KzDialog : public IKzEventQueue {
  public:
    KzDialog(HINSTANCE module, std::uint32_t templateId, HWND parent);
    // Ends a modal run (IDCANCEL) or destroys a modeless window still
    // there, then deletes the widgets.
    ~KzDialog() override;
    KzDialog(const KzDialog&) = delete;
    KzDialog& operator=(const KzDialog&) = delete;

    IKzEventHandler* SetEventHandler(IKzEventHandler* handler) override;
    // Any thread. A record whose post fails is freed here.
    BOOL PostEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                   KzEventWord d) override;

    // Answers the dialog's result (IDOK 1, IDCANCEL 2; -1 when it cannot be made).
    INT_PTR DoModal();
    // Refused while a modal run is active.
    BOOL Create(bool show);
    void Destroy();
    void CenterOnOwner();

    HWND Window() const { return window_.load(); }
    HINSTANCE Module() const { return module_; }
    std::uint32_t TemplateId() const { return templateId_; }
    HWND Parent() const { return parent_; }
    KzHWNDWidgetStore& Store() { return store_; }

  protected:
    virtual BOOL OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL OnCommand(UINT id, UINT code, HWND control, LRESULT* result);
    virtual BOOL OnInitDialog(LRESULT* result);
    virtual BOOL OnOK();
    virtual BOOL OnCancel();

  private:
    static INT_PTR DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // Frees the event records still queued for the window (its WM_NCDESTROY).
    void FreeQueuedEvents(HWND window);

    // Read by PostEvent on other threads while the UI thread sets it.
    std::atomic<HWND> window_{nullptr};
    HINSTANCE module_;
    std::uint32_t templateId_;
    HWND parent_;
    std::uint32_t modal_ = 0;
    KzTrackbarDrag drag_;
    KzHWNDWidgetStore store_;
    IKzEventHandler* handler_ = nullptr;
};
