// The applet's operating-system wrappers on the sandbox disk: files moved
// whole or not at all, folders made from the drive down, folder listings
// without folders and hidden files, semaphores and events.
#include <gtest/gtest.h>

#include "controlpanel/applet/kz_os_wrappers.h"
#include "controlpanel/applet/kz_semaphore.h"
#include "controlpanel/tests/support/sandbox_program.h"

namespace {

using OsWrappers = SandboxProgram;

// Traces one file through create, write, seek and read. Whatever origin each Seek flag picks, the
// second read starts at offset 5 of the six bytes written, so a read of four gets only 'f'. That
// short read counts as failure, yet it still reports one byte moved.
TEST_F(OsWrappers, FilesMoveExactlyTheCountOrReportFailure) {
    KzFile_Win file(u"C:\\preset.bin");
    EXPECT_FALSE(file.Open(false));  // reading needs the file
    ASSERT_TRUE(file.Open(true));
    EXPECT_FALSE(file.Open(true));  // already open
    DWORD moved = 0;
    EXPECT_TRUE(file.Write("abcdef", 6, &moved));
    EXPECT_EQ(moved, 6u);
    EXPECT_TRUE(file.Seek(2, true));
    char buffer[8] = {};
    EXPECT_TRUE(file.Read(buffer, 2, &moved));
    EXPECT_EQ(std::string(buffer, 2), "cd");
    EXPECT_TRUE(file.Seek(1, false));
    EXPECT_FALSE(file.Read(buffer, 4, &moved));  // only one byte is left
    EXPECT_EQ(moved, 1u);
    EXPECT_EQ(buffer[0], 'f');
    file.Close();
    // On a closed file, moved is reset to 0 even though the read before it left 1, so a failed
    // Read also clears the count.
    EXPECT_FALSE(file.Read(buffer, 1, &moved));
    EXPECT_EQ(moved, 0u);
    EXPECT_FALSE(file.Seek(0, true));
    EXPECT_TRUE(RemoveFile(u"C:\\preset.bin"));
    // The first call removed the file, so the second has nothing to remove and fails.
    EXPECT_FALSE(RemoveFile(u"C:\\preset.bin"));
}

// Enumeration callback that ignores its first argument and keeps each name. It returns 1 while
// fewer than two names are held and 0 once the second arrives, which ends the listing.
int Collect(const WCHAR*, const WCHAR* name, void* context) {
    auto* names = static_cast<std::vector<std::u16string>*>(context);
    names->push_back(name);
    return names->size() < 2 ? 1 : 0;
}

TEST_F(OsWrappers, FoldersAreMadeFromTheDriveDownAndListedWithoutFoldersOrHiddenFiles) {
    // Only the folders before the last backslash are made. Kezmar exists afterwards, but file.kzp
    // is made neither as a file nor as a folder.
    EXPECT_TRUE(CreateFolderPath(u"C:\\Presets\\Kezmar\\file.kzp"));
    EXPECT_NE(GetFileAttributesW(u"C:\\Presets\\Kezmar"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesW(u"C:\\Presets\\Kezmar\\file.kzp"), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(CreateFolderPath(u"C:\\Presets"));  // exists
    for (const char16_t* name : {u"C:\\Presets\\Kezmar\\a.kzp", u"C:\\Presets\\Kezmar\\b.kzp",
                                 u"C:\\Presets\\Kezmar\\c.kzp", u"C:\\Presets\\Kezmar\\h.kzp"}) {
        KzFile_Win file(name);
        ASSERT_TRUE(file.Open(true));
    }
    SetFileAttributesW(u"C:\\Presets\\Kezmar\\h.kzp", FILE_ATTRIBUTE_HIDDEN);
    CreateDirectoryW(u"C:\\Presets\\Kezmar\\sub", nullptr);
    std::vector<std::u16string> names;
    // Three files qualify, so the count of two below shows the callback's 0 ending the listing.
    EXPECT_TRUE(EnumFolderFiles(u"C:\\Presets\\Kezmar\\", &Collect, &names));
    EXPECT_EQ(names.size(), 2u);  // the callback stopped it
    names.clear();
    // This folder was never created, yet the listing succeeds and calls back for nothing.
    EXPECT_TRUE(EnumFolderFiles(u"C:\\Presets\\Empty\\", &Collect, &names));
    EXPECT_TRUE(names.empty());
    std::u16string documents;
    EXPECT_TRUE(GetCommonDocumentsPath(&documents));
    EXPECT_NE(GetFileAttributesW(documents.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Two objects created with one name and a count of 1 share that count. The first takes it, the
// second's zero-wait fails, and after the release the second gets it.
TEST_F(OsWrappers, SemaphoresAndEventsAnswerTrueOnlyWhenTaken) {
    KzSemaphore first;
    ASSERT_TRUE(first.Create(1, u"QornMutex"));
    KzSemaphore second;
    ASSERT_TRUE(second.Create(1, u"QornMutex"));  // the same, in the global namespace
    EXPECT_TRUE(first.Wait(0));
    EXPECT_FALSE(second.Wait(0));
    EXPECT_TRUE(first.Release());
    EXPECT_TRUE(second.Wait(0));
    // A semaphore that was never created fails both calls.
    KzSemaphore none;
    EXPECT_FALSE(none.Wait(0));
    EXPECT_FALSE(none.Release());
    // The event starts unsignalled.
    KzEvent_Win event;
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));  // auto-reset
}

}  // namespace
