// The widget store of a dialog.
#include "controlpanel/widgets/kz_widget_store.h"

#include "controlpanel/widgets/kz_ctrl_adapter.h"

KzHWNDWidgetStore::~KzHWNDWidgetStore() {
    // Deletes only the owned widgets; the entries in subStores_ are left untouched.
    for (auto& [id, widget] : widgets_) {
        delete widget;
    }
}

bool KzHWNDWidgetStore::Add(IKzWidget* widget) {
    // A null widget answers false without deleting anything.
    if (widget == nullptr) {
        return false;
    }
    const int id = widget->GetID();
    // A duplicate id deletes the incoming widget. After a false answer the caller must not use
    // that pointer.
    if (widgets_.contains(id)) {
        delete widget;
        return false;
    }
    widgets_[id] = widget;
    return true;
}

void KzHWNDWidgetStore::AddSubStore(IKzWidgetStore* store, int id) {
    // The request is ignored silently when a widget already has this id. Add does not check
    // subStores_, so a widget added later may share a sub-store's id.
    if (!widgets_.contains(id)) {
        subStores_[id] = store;
    }
}

IKzWidget* KzHWNDWidgetStore::Find(int id) const {
    const auto it = widgets_.find(id);
    return it != widgets_.end() ? it->second : nullptr;
}

IKzWidgetStore* KzHWNDWidgetStore::GetSubStore(int id) {
    const auto it = subStores_.find(id);
    return it != subStores_.end() ? it->second : nullptr;
}

void KzHWNDWidgetStore::NotifyClicked(int id) {
    // A missing id, or a widget that is not a KzHWNDCtrlAdapter, is ignored.
    if (auto* adapter = dynamic_cast<KzHWNDCtrlAdapter*>(Find(id))) {
        adapter->FireClicked();
    }
}

void KzHWNDWidgetStore::NotifyChanged(int id, std::uint32_t flag) {
    if (auto* adapter = dynamic_cast<KzHWNDCtrlAdapter*>(Find(id))) {
        adapter->FireChanged(flag);
    }
}
