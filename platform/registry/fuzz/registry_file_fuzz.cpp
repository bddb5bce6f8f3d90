// Fuzzes the registry file parser with any text: it never crashes, and a
// file that loads saves to a text that loads again to the same tree (the
// saved text is stable from then on).
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream text(std::string(reinterpret_cast<const char*>(data), size));
    KzRegistry registry;
    std::string error;
    if (!registry.LoadFromStream(text, &error)) {
        if (error.rfind("line ", 0) != 0) {
            std::abort();  // every refusal names its line
        }
        return 0;
    }
    const std::string saved = registry.SaveToText();
    std::istringstream again(saved);
    KzRegistry reloaded;
    if (!reloaded.LoadFromStream(again, &error) || reloaded.SaveToText() != saved) {
        std::abort();
    }
    return 0;
}
