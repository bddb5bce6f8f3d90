// The machine's programs and the record of what was started.
#include "platform/process/program_table.h"

#include <atomic>

#include "platform/io/unicode_string.h"
#include "platform/process/program_running.h"

namespace {

// Not owned: setting it does not keep the table alive, so the owner clears it before the table
// goes.
std::atomic<KzProgramTable*> g_active{nullptr};

}  // namespace

KzProgramTable::KzProgramTable() = default;

// Joins every main thread, so no Running record or its thread outlives the table.
KzProgramTable::~KzProgramTable() {
    WaitForAll();
}

void KzProgramTable::Register(std::u16string imagePath, unsigned wordSize, KzProgramEntry entry) {
    std::lock_guard<std::mutex> hold(lock_);
    const std::u16string key = KzUpcase(imagePath);
    // Drops an earlier entry whose path differs only in case, so Find sees at most one. The new
    // entry goes last and keeps the spelling given.
    std::erase_if(programs_, [&](const KzProgram& p) { return KzUpcase(p.imagePath) == key; });
    programs_.push_back(
        KzProgram{std::move(imagePath), wordSize == 32 ? 32u : 64u, std::move(entry)});
}

std::optional<KzProgram> KzProgramTable::Find(std::u16string_view imagePath) const {
    // Upcased before the lock is taken. The copy returned stays valid after the lock is released.
    const std::u16string key = KzUpcase(imagePath);
    std::lock_guard<std::mutex> hold(lock_);
    for (const KzProgram& program : programs_) {
        if (KzUpcase(program.imagePath) == key) {
            return program;
        }
    }
    return std::nullopt;
}

std::vector<KzProgramStart> KzProgramTable::Starts() const {
    std::lock_guard<std::mutex> hold(lock_);
    return starts_;
}

void KzProgramTable::Started(KzProgramStart start, std::unique_ptr<Running> running) {
    std::lock_guard<std::mutex> hold(lock_);
    starts_.push_back(std::move(start));
    running_.push_back(std::move(running));
}

void KzProgramTable::WaitForAll() {
    for (;;) {
        std::unique_ptr<Running> running;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (running_.empty()) {
                return;
            }
            // Taken out under the lock and joined outside it, so Started can take the lock while a
            // thread is being joined. The loop checks again, so records added meanwhile are joined
            // too.
            running = std::move(running_.back());
            running_.pop_back();
        }
        running->mainThread.Join();  // a wait of the machine
    }
}

void KzProgramTableSetActive(KzProgramTable* table) {
    g_active.store(table);
}

KzProgramTable* KzProgramTableActive() {
    return g_active.load();
}
