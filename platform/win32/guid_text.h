// GUIDs as Windows writes them in device paths and registry keys:
// "{a5dcbf10-6530-11d2-901f-00c04fb951ed}" (COM writes the digits in upper
// case), and read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ks/ks.h"

enum class KzGuidCase { Lower, Upper };

std::string KzGuidText(const GUID& guid, KzGuidCase digits = KzGuidCase::Lower);
// The GUID of a text of exactly that form (braces, dashes, 32 hexadecimal
// digits of either case); nothing for any other text.
std::optional<GUID> KzGuidParse(std::u16string_view text);
