// GUIDs as Windows writes them in device paths and registry keys:
// "{a5dcbf10-6530-11d2-901f-00c04fb951ed}".
#pragma once

#include <string>

#include "platform/ks/ks.h"

std::string KzGuidText(const GUID& guid);
