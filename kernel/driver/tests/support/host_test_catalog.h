// An engine variant catalog for the engine host's tests: types 3 and 5 build a pass-through
// variant (its input on both outputs) that records the class-1 commands it receives and reports
// a settable number of bad values when sanitized. Declared without the engine's headers so that
// driver tests can use it next to kernel headers.
#pragma once

#include <cstdint>

struct KzEngineVariantCatalog;
class KzToneEngine;

const KzEngineVariantCatalog* KzHostTestCatalog();
// Bad values every test variant reports from its next sanitizing passes.
void KzHostTestSetBadValues(std::uint32_t count);
// Value and word of the last class-1 command a test variant received (0, 0 when none since reset).
std::uint32_t KzHostTestLastCommandWord();
std::uint32_t KzHostTestLastCommandValue();
void KzHostTestResetCommands();
// The engine's mode word (0 to 4).
std::uint32_t KzHostTestEngineMode(const KzToneEngine* engine);
