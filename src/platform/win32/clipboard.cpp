// The Win32 clipboard: its text, and every format whose data is a block of memory.
#include "win32_parts.h"

#include "clipboard_holder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace talvoro::win32 {
namespace {

// ---- clipboard ----

constexpr int OPEN_ATTEMPTS = 10;
constexpr auto OPEN_PAUSE = std::chrono::milliseconds(10);

// Another program may hold the clipboard open for a moment: a few retries, then a failure.
void open_clipboard(HWND owner)
{
    for (int i = 0; i < OPEN_ATTEMPTS; ++i) {
        if (OpenClipboard(owner))
            return;
        std::this_thread::sleep_for(OPEN_PAUSE);
    }
    throw std::runtime_error("the clipboard is held by another program");
}

struct ClipboardCloser {
    ~ClipboardCloser() { CloseClipboard(); }
};

// The clipboard open and emptied for new content. SetClipboardData needs an owner window; a
// message-only window of this thread serves.
class OpenForWriting {
public:
    OpenForWriting()
    {
        _owner = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
        if (!_owner)
            throw std::runtime_error(last_error_text("clipboard: cannot create its window"));
        try {
            open_clipboard(_owner);
        } catch (...) {
            DestroyWindow(_owner);
            throw;
        }
        if (!EmptyClipboard()) {
            CloseClipboard();
            DestroyWindow(_owner);
            throw std::runtime_error(last_error_text("the clipboard could not be emptied"));
        }
    }
    ~OpenForWriting()
    {
        CloseClipboard();
        DestroyWindow(_owner);
    }
    OpenForWriting(const OpenForWriting&) = delete;
    OpenForWriting& operator=(const OpenForWriting&) = delete;

private:
    HWND _owner = nullptr;
};

bool is_memory_format(UINT format)
{
    switch (format) {
    case CF_BITMAP: case CF_METAFILEPICT: case CF_PALETTE: case CF_ENHMETAFILE: case CF_OWNERDISPLAY:
    case CF_DSPBITMAP: case CF_DSPMETAFILEPICT: case CF_DSPENHMETAFILE:
        return false;
    default:
        // Private and GDI-object ranges hold handles whose meaning only their owner knows.
        return !(format >= CF_PRIVATEFIRST && format <= CF_GDIOBJLAST);
    }
}

class Win32Clipboard : public ClipboardText {
public:
    std::string read() override
    {
        std::lock_guard lock(_mutex);
        open_clipboard(nullptr);
        ClipboardCloser closer;
        HANDLE data = GetClipboardData(CF_UNICODETEXT);
        if (!data)
            return {};  // no text on the clipboard
        const auto* text = static_cast<const wchar_t*>(GlobalLock(data));
        if (!text)
            throw std::runtime_error(last_error_text("the clipboard's text could not be read"));
        const std::size_t max_units = GlobalSize(data) / sizeof(wchar_t);
        std::size_t len = 0;
        while (len < max_units && text[len] != L'\0')
            ++len;
        std::string out = narrow(text, len);
        GlobalUnlock(data);
        return out;
    }

    void write(const std::string& utf8) override
    {
        std::lock_guard lock(_mutex);
        const std::wstring text = widen(utf8);
        const OpenForWriting open;
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        if (!mem)
            throw std::runtime_error("out of memory for the clipboard's text");
        auto* dst = static_cast<wchar_t*>(GlobalLock(mem));
        std::copy(text.begin(), text.end(), dst);
        dst[text.size()] = L'\0';
        GlobalUnlock(mem);
        if (!SetClipboardData(CF_UNICODETEXT, mem)) {
            GlobalFree(mem);
            throw std::runtime_error(last_error_text("the clipboard did not take the text"));
        }
        mark_as_transient();
    }

    // Every format whose data is a block of memory; bitmaps, metafiles and palettes are GDI
    // objects (their memory forms, CF_DIB among them, are listed as well).
    std::optional<ClipboardContents> read_all(std::size_t limit_bytes) override
    {
        std::lock_guard lock(_mutex);
        open_clipboard(nullptr);
        ClipboardCloser closer;
        ClipboardContents out;
        std::size_t total = 0;
        for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
            if (!is_memory_format(format))
                continue;
            HANDLE data = GetClipboardData(format);
            if (!data)
                continue;
            const SIZE_T size = GlobalSize(data);
            const void* bytes = GlobalLock(data);
            if (!bytes)
                continue;
            total += size;
            if (total > limit_bytes) {
                GlobalUnlock(data);
                return std::nullopt;
            }
            out.push_back({std::to_string(format), {}, 8, std::string(static_cast<const char*>(bytes), size)});
            GlobalUnlock(data);
        }
        return out;
    }

    void write_all(const ClipboardContents& contents) override
    {
        if (contents.empty()) {
            write({});
            return;
        }
        std::lock_guard lock(_mutex);
        const OpenForWriting open;
        for (const ClipboardFormat& f : contents) {
            const UINT format = static_cast<UINT>(std::strtoul(f.name.c_str(), nullptr, 10));
            if (!format)
                continue;
            HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, std::max<std::size_t>(f.data.size(), 1));
            if (!mem)
                throw std::runtime_error("out of memory for the clipboard's content");
            std::copy(f.data.begin(), f.data.end(), static_cast<char*>(GlobalLock(mem)));
            GlobalUnlock(mem);
            if (!SetClipboardData(format, mem))
                GlobalFree(mem);  // the system keeps what it took; a refused format is dropped
        }
    }

private:
    // A dictation's text is on the clipboard only to be pasted: the formats the system documents
    // keep it out of the clipboard history and the cloud clipboard, and from programs that watch
    // the clipboard. A format the system refuses leaves the text as it is, just remembered.
    static void mark_as_transient()
    {
        struct Mark {
            const wchar_t* name;
            DWORD value;
        };
        for (const Mark& mark : {Mark{L"ExcludeClipboardContentFromMonitorProcessing", 0},
                                 Mark{L"CanIncludeInClipboardHistory", 0}, Mark{L"CanUploadToCloudClipboard", 0}}) {
            const UINT format = RegisterClipboardFormatW(mark.name);
            if (!format)
                continue;
            HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, sizeof(DWORD));
            if (!mem)
                continue;
            auto* value = static_cast<DWORD*>(GlobalLock(mem));
            if (!value) {
                GlobalFree(mem);
                continue;
            }
            *value = mark.value;
            GlobalUnlock(mem);
            if (!SetClipboardData(format, mem))
                GlobalFree(mem);
        }
    }

    std::mutex _mutex;
};

}  // namespace

std::shared_ptr<ClipboardText> make_clipboard()
{
    return std::make_shared<Win32Clipboard>();
}

}  // namespace talvoro::win32

namespace talvoro {

// The system keeps what is put on the clipboard after the program ends: no holder is needed.
int run_clipboard_holder()
{
    return 1;
}

}  // namespace talvoro
