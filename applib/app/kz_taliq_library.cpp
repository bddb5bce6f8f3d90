// The library's state, its client notifier and its message-thread handler.
#include "applib/app/kz_taliq_library.h"

#include <sys/mman.h>

#include <cstring>

#include "applib/app/kz_app_taliq.h"

namespace {

// A copy of a text at an address below 4 GiB, for the 32-bit text word of a
// client record; freed when the call is over.
class LowText {
  public:
    explicit LowText(const KzStringEx* text) {
        if (text == nullptr) {
            return;
        }
        size_ = text->ByteLength() + 1;
        void* block = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
        if (block == MAP_FAILED) {
            size_ = 0;
            return;
        }
        std::memcpy(block, text->CStr(), size_);
        block_ = block;
    }
    ~LowText() {
        if (block_ != nullptr) {
            munmap(block_, size_);
        }
    }
    LowText(const LowText&) = delete;
    LowText& operator=(const LowText&) = delete;
    std::uint32_t Address() const {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block_));
    }

  private:
    void* block_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

KzTaliqLibrary& TaliqLibrary() {
    static KzTaliqLibrary library;
    return library;
}

void TaliqCallClients(TaliqClientRecord record, const KzStringEx* text) {
    KzTaliqLibrary& library = TaliqLibrary();
    const LowText low(text);
    record.text = low.Address();
    const int user = library.user.load();
    for (TaliqClientCallback callback : {library.first.load(), library.second.load()}) {
        if (callback != nullptr) {
            TaliqClientRecord copy = record;  // a callback may write into its record
            callback(&copy, user);
        }
    }
}

std::uint32_t TaliqClientNotify(const KzTaliqEventQItem& record) {
    const _KzEVENT& event = record.event;
    switch (event.code) {
        case TALIQ_EVENT_PROGRESS:
            TaliqCallClients({1, event.a, event.b, 0, 0, 0}, event.text1);
            break;
        case TALIQ_EVENT_DEVICE_CONNECTED:
        case TALIQ_EVENT_DEVICE_LOST:
            // The record carries the device's product id itself.
            TaliqCallClients(
                {2, event.code == TALIQ_EVENT_DEVICE_CONNECTED ? 1 : 0, event.d & 0xFFFF, 0, 0, 0},
                nullptr);
            break;
        default:
            break;
    }
    return 0;
}

void TaliqDispatchHandler(void* /*user*/, std::uint32_t message, std::uint32_t a, std::uint32_t b) {
    if (KzAppTaliq* application = TaliqLibrary().application.load()) {
        try {
            application->DispatchEvents(message, a, b);
        } catch (...) {
            // An allocation that failed drops this round; the records wait.
        }
    }
}
