// Loading the registered string-table files into the manager's table: each
// file parsed whole (a file that fails adds nothing), the boxes applied in
// increasing version order so that a later version overrides an earlier one.
#include <memory>
#include <string>

#include "applib/files/kz_file.h"
#include "applib/strings/kz_string_manager.h"
#include "applib/strings/kz_string_table.h"
#include "applib/support/kz_sort.h"
#include "devmgr/device/kz_device_type.h"

namespace {

int CompareVersions(KzStringBox* const* a, KzStringBox* const* b, void* /*context*/) {
    const std::uint32_t x = (*a)->Version();
    const std::uint32_t y = (*b)->Version();
    return x < y ? -1 : x > y ? 1 : 0;
}

int HexNibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;  // any other character counts as 0
}

// An encoded text: hexadecimal pairs giving the stored bytes of a scrambled
// name (its last byte the key), unscrambled as the device type names are.
KzStringEx DecodeText(const KzStringEx& hex) {
    const char* digits = hex.CStr();
    const std::uint32_t count = hex.ByteLength() / 2;  // an odd last digit is ignored
    if (count == 0) {
        return KzStringEx();
    }
    std::string bytes(count + 1, '\0');
    for (std::uint32_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>(HexNibble(digits[2 * i]) << 4 | HexNibble(digits[2 * i + 1]));
    }
    return KzStringEx(UnscrambleTypeName(bytes.data(), count));
}

}  // namespace

void KzStringManager::ApplyBox(const KzStringBox& box) {
    for (std::uint32_t g = 0; g < box.ChildCount(); ++g) {
        const auto* group = dynamic_cast<const KzStringGroup*>(box.Child(g));
        if (group == nullptr) {
            continue;
        }
        for (std::uint32_t e = 0; e < group->ChildCount(); ++e) {
            const auto* entry = dynamic_cast<const KzStringEntry*>(group->Child(e));
            if (entry == nullptr) {
                continue;
            }
            KzStringEx text = entry->Text(language_, 0x656E67);
            if (text.IsEmpty()) {
                continue;
            }
            if (entry->Encoded()) {
                text = DecodeText(text);
            }
            const std::uint64_t key = std::uint64_t{group->Id()} << 32 | entry->Id();
            if (auto* found = table_.Find(key)) {
                found->value = text;
            } else {
                table_.Insert(key, text);
            }
        }
    }
}

std::uint32_t KzStringManager::LoadFiles() {
    KzLock hold(lock_);
    std::uint32_t result = 0;
    KzArray<KzStringBox*> boxes;
    // The boxes are owned here until applied, also when something throws.
    struct Owner {
        KzArray<KzStringBox*>& boxes;
        ~Owner() {
            for (std::uint32_t i = 0; i < boxes.Count(); ++i) {
                delete boxes.At(i);
            }
        }
    } owner{boxes};
    KzStringFactory factory(this);
    for (std::uint32_t i = 0; i < files_.Count(); ++i) {
        KzFile file(files_.At(i));
        if (KzFailed(file.Open(true, 0, false, false))) {
            continue;  // a file that does not open is skipped
        }
        KzXMLObject* root = nullptr;
        const std::uint32_t rc = KzXMLReadFile(&file, &factory, &root, false, true);
        file.Close();
        std::unique_ptr<KzXMLObject> tree(root);
        if (KzFailed(rc)) {
            result = rc;
            continue;
        }
        auto* box = dynamic_cast<KzStringBox*>(tree.get());
        if (box != nullptr) {
            boxes.Add(box);
            tree.release();
        }
    }
    if (boxes.Count() > 1) {
        if (boxes.Count() < 33) {
            KzSortQuick(&boxes.At(0), 0, static_cast<std::int32_t>(boxes.Count()) - 1,
                        CompareVersions, nullptr);
        } else {
            KzSortHeap(boxes, CompareVersions, nullptr);
        }
    }
    for (std::uint32_t i = 0; i < boxes.Count(); ++i) {
        ApplyBox(*boxes.At(i));
    }
    return result;
}
