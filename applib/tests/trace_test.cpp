// The trace: sinks in registration order, nothing without outputs, and the
// scrambled trace file read back from its first byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "applib/files/kz_file.h"
#include "applib/tests/support/files_program_fixture.h"
#include "applib/trace/kz_trace.h"

namespace {

struct RecordingSink : KzTraceSink {
    std::vector<std::string>* lines;
    std::string name;
    RecordingSink(std::vector<std::string>* l, std::string n) : lines(l), name(std::move(n)) {}
    void Write(const char* text, std::uint32_t type) override {
        lines->push_back(name + ":" + std::to_string(type) + ":" + text);
    }
};

std::string Unscramble(const std::string& bytes) {
    std::uint8_t key = KZ_TRACE_KEY_SEED;
    std::string out;
    for (char c : bytes) {
        out += static_cast<char>(KzTraceUnscramble(static_cast<std::uint8_t>(c), key));
    }
    return out;
}

using TraceOutput = LibraryFilesTest;

TEST_P(TraceOutput, SinksAndTheScrambledFile) {
    // No sink, file or console: nothing happens.
    KzTrace(u"nobody hears this", KZ_TRACE_INFO);
    KzTrace(nullptr, KZ_TRACE_INFO);

    std::vector<std::string> lines;
    RecordingSink first(&lines, "first");
    RecordingSink second(&lines, "second");
    ASSERT_TRUE(KzTraceAddSink(&first));
    ASSERT_TRUE(KzTraceAddSink(&second));
    KzTrace8("Grüße", KZ_TRACE_ERROR);
    KzTrace8("", KZ_TRACE_ERROR);
    EXPECT_EQ(lines, (std::vector<std::string>{"first:2:Grüße", "second:2:Grüße"}));
    KzTraceRemoveSink(&first);
    KzTraceRemoveSink(&second);

    KzFile file(KzStringEx("C:\\trace.bin"));
    ASSERT_EQ(file.Open(false, 0, true, true), 0u);
    KzTraceSetFile(&file);
    const std::string longText(3000, 'x');
    KzTrace8("same line", 7);
    KzTrace8("same line", 7);
    KzTraceFileWrite(longText.c_str());
    KzTraceSetFile(nullptr);
    ASSERT_EQ(file.Close(), 0u);

    const std::string bytes = ReadBytes(u"C:\\trace.bin");
    ASSERT_EQ(bytes.size(), 9u + 9u + KZ_TRACE_FILE_CHUNK);  // only 2048 bytes of the long text
    // The key rolls on: the same text gives other bytes the second time.
    EXPECT_NE(bytes.substr(0, 9), bytes.substr(9, 9));
    // The first byte is the seed XOR 's'; the key then is ('s' + seed) rotated left by 3.
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 's' ^ KZ_TRACE_KEY_SEED);
    const auto sum = static_cast<std::uint8_t>('s' + KZ_TRACE_KEY_SEED);
    const auto key = static_cast<std::uint8_t>(sum << 3 | sum >> 5);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[1]), 'a' ^ key);
    EXPECT_EQ(Unscramble(bytes), "same linesame line" + std::string(KZ_TRACE_FILE_CHUNK, 'x'));
}

KZ_LIBRARY_WORD_SIZES(TraceOutput);

}  // namespace
