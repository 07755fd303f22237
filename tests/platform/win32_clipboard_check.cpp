// Run under Wine by wine_backend_check.sh: the Windows backend's clipboard in a real Windows
// program. A dictation's text goes on the clipboard marked for the clipboard history, the cloud
// clipboard and clipboard watchers to leave out; the user's own content put back after a paste
// carries no such mark, and keeps its formats.
//   win32_clipboard_check.exe   exits 0 when every check holds, else prints what failed and exits 1
#include "platform.h"

#include "windows_api.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <optional>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what)
{
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok)
        ++failures;
}

// The registered formats on the clipboard by name, with their data as a DWORD where it is one.
std::map<std::wstring, std::optional<DWORD>> registered_formats()
{
    std::map<std::wstring, std::optional<DWORD>> out;
    if (!OpenClipboard(nullptr))
        return out;
    for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
        wchar_t name[256];
        const int len = GetClipboardFormatNameW(format, name, 256);
        if (len <= 0)
            continue;
        std::optional<DWORD> value;
        if (HANDLE data = GetClipboardData(format); data && GlobalSize(data) >= sizeof(DWORD)) {
            if (const auto* bytes = static_cast<const DWORD*>(GlobalLock(data))) {
                value = *bytes;
                GlobalUnlock(data);
            }
        }
        out[std::wstring(name, static_cast<std::size_t>(len))] = value;
    }
    CloseClipboard();
    return out;
}

// Copies `text` as another program does, with nothing but the text.
bool copy_as_another_program(const wchar_t* text)
{
    HWND owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!owner || !OpenClipboard(owner))
        return false;
    EmptyClipboard();
    const std::size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes);
    bool ok = false;
    if (void* dst = mem ? GlobalLock(mem) : nullptr) {
        std::memcpy(dst, text, bytes);
        GlobalUnlock(mem);
        ok = SetClipboardData(CF_UNICODETEXT, mem) != nullptr;
    }
    if (!ok && mem)
        GlobalFree(mem);
    CloseClipboard();
    DestroyWindow(owner);
    return ok;
}

}  // namespace

int main()
{
    const auto platform = talvoro::make_platform();
    const auto clipboard = platform->clipboard();

    check(copy_as_another_program(L"the user's own text"), "another program copies a text");
    const auto users = clipboard->read_all(1 << 20);
    check(users.has_value(), "the user's clipboard is read");

    clipboard->write("dictated \xE2\x9C\x93");
    check(clipboard->read() == "dictated \xE2\x9C\x93", "the dictated text reads back");
    auto formats = registered_formats();
    check(formats.count(L"ExcludeClipboardContentFromMonitorProcessing") == 1,
          "the dictated text is marked for clipboard watchers to leave out");
    check(formats[L"CanIncludeInClipboardHistory"] == DWORD{0}, "the dictated text stays out of the clipboard history");
    check(formats[L"CanUploadToCloudClipboard"] == DWORD{0}, "the dictated text stays out of the cloud clipboard");

    // What a restore does: the user's content comes back as it was, without the marks.
    clipboard->write_all(*users);
    check(clipboard->read() == "the user's own text", "the user's text is put back");
    formats = registered_formats();
    check(formats.count(L"ExcludeClipboardContentFromMonitorProcessing") == 0 &&
              formats.count(L"CanIncludeInClipboardHistory") == 0 && formats.count(L"CanUploadToCloudClipboard") == 0,
          "the user's own content is not marked");
    return failures == 0 ? 0 : 1;
}
