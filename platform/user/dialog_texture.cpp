// Which dialogs have the tab texture: a set of windows, emptied as they go.
#include "platform/user/dialog_texture.h"

#include <mutex>
#include <set>

namespace {

std::mutex g_lock;
std::set<HWND> g_textured;

}  // namespace

void KzUserSetDialogTexture(HWND dialog, bool enabled) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (enabled) {
        g_textured.insert(dialog);
    } else {
        g_textured.erase(dialog);
    }
}

bool KzUserHasDialogTexture(HWND dialog) {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_textured.count(dialog) != 0;
}

void KzUserForgetDialogTexture(HWND window) {
    KzUserSetDialogTexture(window, false);
}
