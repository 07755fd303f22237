// Windows: a windowed program attaches to its parent's console, and an unhandled-exception
// filter writes native crashes to the crash log. The filter runs on a thread that may have
// corrupted the heap, so it allocates nothing: fixed buffers, Win32 calls only, and it ends the
// process with TerminateProcess rather than running any more of the program's code.
#include "process_hooks.h"

#include "windows_api.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <memory>

namespace talvoro {
namespace {

bool leads_somewhere(HANDLE h)
{
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

// Filled at install time.
wchar_t g_log_dir[32768];
wchar_t g_log_file[32768];

// Appends to a fixed buffer, cutting what does not fit.
struct Text {
    char buf[16384];
    std::size_t len = 0;
    void add(const char* s)
    {
        while (*s && len + 1 < sizeof buf)
            buf[len++] = *s++;
        buf[len] = '\0';
    }
    void add_hex(unsigned long long v)
    {
        char digits[17];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v != 0);
        add("0x");
        char one[2] = {0, 0};
        while (n > 0) {
            one[0] = digits[--n];
            add(one);
        }
    }
    void add_dec(unsigned v)
    {
        char digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        char one[2] = {0, 0};
        while (n > 0) {
            one[0] = digits[--n];
            add(one);
        }
    }
};

const char* exception_name(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
    case EXCEPTION_PRIV_INSTRUCTION: return "EXCEPTION_PRIV_INSTRUCTION";
    case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
    case EXCEPTION_IN_PAGE_ERROR: return "EXCEPTION_IN_PAGE_ERROR";
    case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED: return "EXCEPTION_ARRAY_BOUNDS_EXCEEDED";
    case STATUS_HEAP_CORRUPTION: return "STATUS_HEAP_CORRUPTION";
    default: return "native exception";
    }
}

// The nearest exported name at or below `rva` in a loaded module's export table, or null.
const char* nearest_export(const unsigned char* base, DWORD rva, DWORD& offset)
{
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (dir.VirtualAddress == 0)
        return nullptr;
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
    const auto* functions = reinterpret_cast<const DWORD*>(base + exports->AddressOfFunctions);
    const char* best = nullptr;
    DWORD best_rva = 0;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const DWORD f = functions[ordinals[i]];
        if (f <= rva && f >= best_rva && (f < dir.VirtualAddress || f >= dir.VirtualAddress + dir.Size)) {
            best = reinterpret_cast<const char*>(base + names[i]);
            best_rva = f;
        }
    }
    offset = rva - best_rva;
    return best;
}

// "module.dll+0x1234 (name+0x10)" for a code address.
void add_address(Text& out, DWORD64 address)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &module)) {
        out.add_hex(address);
        return;
    }
    wchar_t wide[MAX_PATH];
    char name[MAX_PATH * 3];
    const DWORD n = GetModuleFileNameW(module, wide, MAX_PATH);
    const wchar_t* leaf = wide;
    for (DWORD i = 0; i < n; ++i)
        if (wide[i] == L'\\' || wide[i] == L'/')
            leaf = wide + i + 1;
    if (n == 0 || WideCharToMultiByte(CP_UTF8, 0, leaf, -1, name, sizeof name, nullptr, nullptr) == 0)
        std::strcpy(name, "?");
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    const DWORD rva = static_cast<DWORD>(address - reinterpret_cast<DWORD64>(base));
    out.add(name);
    out.add("+");
    out.add_hex(rva);
    DWORD offset = 0;
    if (const char* symbol = nearest_export(base, rva, offset)) {
        out.add(" (");
        out.add(symbol);
        out.add("+");
        out.add_hex(offset);
        out.add(")");
    }
}

// One step up the stack with the x64 unwind tables; false where the next frame cannot be read
// safely. A stack an overrun filled with other bytes can point anywhere: a stack pointer, or a
// frame register that a function's unwind data names, outside the thread's stack stops the
// walk instead of faulting again inside the handler.
bool unwind_one(CONTEXT& context, ULONG_PTR low, ULONG_PTR high)
{
    if (context.Rip == 0 || context.Rsp < low || context.Rsp + 8 > high)
        return false;
    DWORD64 image_base = 0;
    RUNTIME_FUNCTION* function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) {
        // A leaf function: the return address is on top of the stack.
        context.Rip = *reinterpret_cast<DWORD64*>(context.Rsp);
        context.Rsp += 8;
        return true;
    }
    // UNWIND_INFO: version and flags, prolog size, code count, then the frame register (low
    // four bits; 0 when the function keeps none) that locates the saved registers.
    const auto* info = reinterpret_cast<const unsigned char*>(image_base + function->UnwindData);
    if ((info[3] & 0x0f) != 0) {
        const DWORD64 base = (&context.Rax)[info[3] & 0x0f];
        if (base < low || base >= high)
            return false;
    }
    void* handler_data = nullptr;
    DWORD64 frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data, &frame, nullptr);
    return true;
}

void add_stack(Text& out, CONTEXT context)
{
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    for (unsigned depth = 0; depth < 64 && context.Rip != 0; ++depth) {
        out.add("  #");
        out.add_dec(depth);
        out.add(" ");
        add_address(out, context.Rip);
        out.add("\n");
        if (!unwind_one(context, low, high)) {
            out.add("  (the stack could not be read any further)\n");
            break;
        }
    }
}

// Whether the system can hand the exception on: it walks the stack to find the handlers of each
// frame, and a stack it cannot walk ends the process at once, with no unhandled-exception filter.
bool stack_walks_to_its_end(CONTEXT context)
{
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    for (unsigned depth = 0; depth < 256 && context.Rip != 0; ++depth) {
        if (!unwind_one(context, low, high))
            return false;
    }
    return true;  // its end, or deeper than a walk needs to go (a stack overflow's recursion)
}

void write_all(HANDLE h, const Text& text)
{
    DWORD written = 0;
    if (leads_somewhere(h))
        WriteFile(h, text.buf, static_cast<DWORD>(text.len), &written, nullptr);
}

void add_two_digits(Text& out, unsigned v)
{
    if (v < 10)
        out.add("0");
    out.add_dec(v);
}

// The report goes out in two writes: the fixed part (fault, time, thread) before the stack is
// walked, so that a walk that goes wrong still leaves it.
void write_report(const Text& text)
{
    if (g_log_file[0] != L'\0') {
        CreateDirectoryW(g_log_dir, nullptr);
        HANDLE file = CreateFileW(g_log_file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            write_all(file, text);
            CloseHandle(file);
        }
    }
    write_all(GetStdHandle(STD_ERROR_HANDLE), text);
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info)
{
    static Text text;  // static: a stack overflow leaves little stack
    text.len = 0;
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    SYSTEMTIME now{};
    GetSystemTime(&now);
    text.add("=== ");
    text.add_dec(now.wYear);
    text.add("-");
    add_two_digits(text, now.wMonth);
    text.add("-");
    add_two_digits(text, now.wDay);
    text.add("T");
    add_two_digits(text, now.wHour);
    text.add(":");
    add_two_digits(text, now.wMinute);
    text.add(":");
    add_two_digits(text, now.wSecond);
    text.add("Z ===\nKind: fatal exception\nMessage: ");
    text.add(exception_name(record->ExceptionCode));
    text.add(" (");
    text.add_hex(record->ExceptionCode);
    text.add(") at ");
    add_address(text, reinterpret_cast<DWORD64>(record->ExceptionAddress));
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
        text.add(record->ExceptionInformation[0] == 1 ? ", writing " : ", reading ");
        text.add_hex(record->ExceptionInformation[1]);
    }
    text.add("\nThread: ");
    text.add_dec(GetCurrentThreadId());
    text.add("\nStack:\n");
    write_report(text);
    text.len = 0;
    add_stack(text, *info->ContextRecord);
    text.add("\n");
    write_report(text);
    TerminateProcess(GetCurrentProcess(), 1);
    return EXCEPTION_EXECUTE_HANDLER;
}

// A stack overflow is not among them: its stack walks as any other, and the little stack left
// to the handler is kept for the unhandled-exception filter.
bool is_fatal_fault(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return true;
    default:
        return false;
    }
}

// Runs before the system looks for the frames' handlers. A fault on a stack the system cannot
// walk (frames an overrun overwrote) never reaches the unhandled-exception filter, so it is
// reported here; every other exception goes on its usual way.
LONG WINAPI on_first_chance_exception(EXCEPTION_POINTERS* info)
{
    if (is_fatal_fault(info->ExceptionRecord->ExceptionCode) && !stack_walks_to_its_end(*info->ContextRecord))
        return on_unhandled_exception(info);
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool start_up_faults_in_a_message_box()
{
    return true;
}

void attach_parent_console()
{
    const bool out = leads_somewhere(GetStdHandle(STD_OUTPUT_HANDLE));
    const bool err = leads_somewhere(GetStdHandle(STD_ERROR_HANDLE));
    if ((out && err) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out && std::freopen("CONOUT$", "w", stdout))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (!err && std::freopen("CONOUT$", "w", stderr))
        std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void install_native_crash_handler(const QString& log_file)
{
    const QString native = QString(log_file).replace(QLatin1Char('/'), QLatin1Char('\\'));
    const qsizetype cut = native.lastIndexOf(QLatin1Char('\\'));
    const std::size_t limit = sizeof g_log_file / sizeof g_log_file[0];
    if (cut < 0 || static_cast<std::size_t>(native.size()) >= limit)
        return;
    g_log_file[native.toWCharArray(g_log_file)] = L'\0';
    g_log_dir[native.left(cut).toWCharArray(g_log_dir)] = L'\0';
    SetUnhandledExceptionFilter(on_unhandled_exception);
    AddVectoredExceptionHandler(1, on_first_chance_exception);
}

QString native_call_stack()
{
    CONTEXT context;
    RtlCaptureContext(&context);
    auto text = std::make_unique<Text>();
    add_stack(*text, context);
    return QString::fromUtf8(text->buf, static_cast<qsizetype>(text->len));
}

}  // namespace talvoro
