// The text rules over arbitrary text: the promises of format_promises.h for every combination
// of the switches. The first byte chooses how the rest is read: bit 0 set, as UTF-16 code units
// (lone surrogates included); otherwise as UTF-8.
#include "format_promises.h"
#include "fuzz_support.h"

using namespace talvoro;
using namespace talvoro::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QString input = text_of(bytes_of(data + 1, size - 1), (data[0] & 1) != 0);
    if (const auto b = broken_format_promise(input))
        broken(b->what, "input:  " + hex(input) + "\noutput: " + hex(b->output));
    return 0;
}
