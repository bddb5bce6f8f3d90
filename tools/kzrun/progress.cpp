/*
 * Draws the progress line of KzProgress. Whether it is shown is fixed at construction. Update
 * redraws at most once per 200 ms of steady-clock time, and the destructor erases the line only if
 * one was drawn.
 */
#include "tools/kzrun/progress.h"

#include <cstdio>

KzProgress::KzProgress(bool enabled, std::string label, double seconds)
    : shown_(enabled && seconds >= kMinSeconds), label_(std::move(label)), seconds_(seconds) {}

KzProgress::~KzProgress() {
    if (drawn_) {
        // A carriage return plus the ANSI erase-line code leaves the cursor at the start of an
        // empty line.
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
}

void KzProgress::Update(double secondsDone) {
    if (!shown_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(200)) {
        return;
    }
    last_ = now;
    drawn_ = true;
    // For example, 4.5 of 9 s gives 50%. A zero-length job shows 0%.
    const double share = seconds_ > 0 ? 100.0 * secondsDone / seconds_ : 0.0;
    std::fprintf(stderr, "\r\033[K%s: %.1f of %.1f s (%.0f%%)", label_.c_str(), secondsDone,
                 seconds_, share);
    std::fflush(stderr);
}
