// The Control Panel host of Control_RunDLL.
#include "platform/shell/control_panel.h"

#include <mutex>
#include <string>

#include "platform/module/module.h"
#include "platform/win32/text_encoding.h"

namespace {

// Guards g_last, which Record writes after each run and KzShellLastControlPanelRun copies out.
std::mutex g_controlPanelLock;
KzControlPanelRun g_last;

// Labels a message by its position in the table, so the message number is the index; any number
// past the end of the table gives "?".
const char* Name(UINT message) {
    static const char* const names[] = {"",
                                        "CPL_INIT",
                                        "CPL_GETCOUNT",
                                        "CPL_INQUIRE",
                                        "CPL_SELECT",
                                        "CPL_DBLCLK",
                                        "CPL_STOP",
                                        "CPL_EXIT",
                                        "CPL_NEWINQUIRE",
                                        "CPL_STARTWPARMSA",
                                        "CPL_STARTWPARMSW"};
    return message < std::size(names) ? names[message] : "?";
}

struct Host {
    APPLET_PROC proc;
    HWND window;
    KzControlPanelRun run;

    // Calls the applet and logs each exchange as the label and its answer, e.g. "CPL_GETCOUNT ->
    // 2".
    LONG Send(UINT message, LPARAM a = 0, LPARAM b = 0) {
        const LONG answer = proc(window, message, a, b);
        run.messages.push_back(std::string(Name(message)) + " -> " + std::to_string(answer));
        return answer;
    }
};

// Splits "<file>,<index>[,<text>]"; the file may be in double quotes.
bool Parse(std::u16string_view line, std::u16string* file, int* index, std::u16string* text,
           bool* hasText) {
    while (!line.empty() && line.front() == u' ') {
        line.remove_prefix(1);
    }
    std::size_t end;
    // A quoted file ends at the next quote, so commas inside it stay in the name:
    // "\"a,b.cpl\",2,x" gives file a,b.cpl, index 2, text x. Anything between the closing quote
    // and a comma makes the index 0.
    if (!line.empty() && line.front() == u'"') {
        end = line.find(u'"', 1);
        if (end == std::u16string_view::npos) {
            return false;
        }
        *file = line.substr(1, end - 1);
        line.remove_prefix(end + 1);
    } else {
        end = line.find(u',');
        *file = line.substr(0, end);
        line.remove_prefix(end == std::u16string_view::npos ? line.size() : end);
    }
    *index = 0;
    *hasText = false;
    if (!line.empty() && line.front() == u',') {
        line.remove_prefix(1);
        int value = 0;
        // Digits stop being read once value reaches 100000, so value never exceeds 999999 and
        // cannot overflow; "m.cpl,1234567" gives 1234567 cut to 123456 and no text, since '7' is
        // not a comma.
        while (!line.empty() && line.front() >= u'0' && line.front() <= u'9' && value < 100000) {
            value = value * 10 + (line.front() - u'0');
            line.remove_prefix(1);
        }
        *index = value;
        if (!line.empty() && line.front() == u',') {
            *text = line.substr(1);
            *hasText = true;
        }
    }
    // An empty file name (",1" or "\"\"") refuses the line.
    return !file->empty();
}

void Record(const KzControlPanelRun& run) {
    std::lock_guard<std::mutex> hold(g_controlPanelLock);
    g_last = run;
}

}  // namespace

void Control_RunDLLW(HWND window, HINSTANCE, LPCWSTR commandLine, int) {
    std::u16string file;
    std::u16string text;
    int index = 0;
    bool hasText = false;
    Host host{nullptr, window, {}};
    // A missing or unparsable command line still records a run, with nothing loaded and no
    // messages.
    if (commandLine == nullptr ||
        !Parse(KzWinWideView(commandLine), &file, &index, &text, &hasText)) {
        Record(host.run);
        return;
    }
    HMODULE module = LoadLibraryW(file.c_str());
    host.proc = module != nullptr
                    ? reinterpret_cast<APPLET_PROC>(GetProcAddress(module, "CPlApplet"))
                    : nullptr;
    host.run.loaded = host.proc != nullptr;
    // Nothing more is sent unless CPL_INIT answers nonzero; the module is still freed below.
    if (host.proc != nullptr && host.Send(CPL_INIT) != 0) {
        const LONG count = host.Send(CPL_GETCOUNT);
        std::vector<LONG_PTR> data;
        // At most 64 applets are inquired; a zero or negative count inquires none. Each lData is
        // kept to pass back with CPL_DBLCLK and CPL_STOP.
        for (LONG i = 0; i < count && i < 64; ++i) {
            CPLINFO info{};
            host.Send(CPL_INQUIRE, i, reinterpret_cast<LPARAM>(&info));
            data.push_back(info.lData);
        }
        // An index outside the inquired applets starts nothing, but every applet still gets
        // CPL_STOP and then CPL_EXIT.
        if (index >= 0 && index < static_cast<int>(data.size())) {
            const auto i = static_cast<std::size_t>(index);
            // CPL_STARTWPARMSW is sent only when the line had text; a zero answer falls back to
            // CPL_DBLCLK.
            const bool handled = hasText && host.Send(CPL_STARTWPARMSW, index,
                                                      reinterpret_cast<LPARAM>(text.c_str())) != 0;
            if (!handled) {
                host.Send(CPL_DBLCLK, index, data[i]);
            }
        }
        for (std::size_t i = 0; i < data.size(); ++i) {
            host.Send(CPL_STOP, static_cast<LPARAM>(i), data[i]);
        }
        host.Send(CPL_EXIT);
    }
    // Freed only after CPL_EXIT, so the applet procedure is never called once unloaded.
    if (module != nullptr) {
        FreeLibrary(module);
    }
    Record(host.run);
}

void Control_RunDLL(HWND window, HINSTANCE instance, LPCSTR commandLine, int show) {
    const std::u16string wide = KzWinWide(commandLine);
    Control_RunDLLW(window, instance, commandLine != nullptr ? wide.c_str() : nullptr, show);
}

// Returns a copy taken under the lock, so a concurrent run cannot change it afterwards.
KzControlPanelRun KzShellLastControlPanelRun() {
    std::lock_guard<std::mutex> hold(g_controlPanelLock);
    return g_last;
}
