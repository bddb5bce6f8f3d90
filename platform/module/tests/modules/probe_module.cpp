// A module for the loader's tests, written as a DLL is: plain process-wide
// statics, an inline function's static and a template's static (the kinds
// that GNU unique symbols would share between copies), and a DllMain that
// tells the debugger each call. Its attach fails in a process whose image
// name says "refuses".
#include <cstdio>
#include <cstring>

#include "platform/module/module.h"
#include "platform/win32/debug_output.h"
#include "platform/win32/threads.h"

namespace {

int g_bumps = 0;
HINSTANCE g_instance = nullptr;

// A static object with a constructor: its copy is made when the module loads.
struct Started {
    int value = 100;
};
Started g_started;

}  // namespace

inline int& InlineCount() {
    static int count = 0;
    return count;
}

template <typename T>
struct TemplateCount {
    static T value;
};
template <typename T>
T TemplateCount<T>::value = 0;

extern "C" BOOL DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    char line[96];
    std::snprintf(line, sizeof line, "%s %u %s",
                  reason == DLL_PROCESS_ATTACH   ? "attach"
                  : reason == DLL_PROCESS_DETACH ? "detach"
                                                 : "other",
                  static_cast<unsigned>(GetCurrentProcessId()),
                  reserved != nullptr ? "exit" : "call");
    OutputDebugStringA(line);
    if (reason == DLL_PROCESS_ATTACH) {
        g_instance = instance;
        char image[260];
        GetModuleFileNameA(nullptr, image, sizeof image);
        return std::strstr(image, "refuses") == nullptr;
    }
    return TRUE;
}

// One more call in this process: the count of calls so far.
extern "C" int ProbeBump() {
    ++InlineCount();
    ++TemplateCount<int>::value;
    ++g_started.value;
    return ++g_bumps;
}

extern "C" void ProbeCounters(int* inlineCount, int* templateCount, int* started) {
    *inlineCount = InlineCount();
    *templateCount = TemplateCount<int>::value;
    *started = g_started.value;
}

// The handle DllMain was given.
extern "C" HINSTANCE ProbeInstance() {
    return g_instance;
}

// The program's image as the module sees it.
extern "C" HMODULE ProbeImage() {
    return GetModuleHandleA(nullptr);
}
