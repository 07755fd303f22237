// The word guard of the enhancement pass over arbitrary (input, reply) pairs. The bytes up to
// the first NUL are the dictated input, the rest the model's reply; the first byte chooses
// UTF-16 code units (bit 0) or UTF-8 for both. Promises: no crash; what the guard keeps is a
// part of the trimmed reply; when the input has words, the kept text has the same words as the
// input, letter case aside, and the pass's result is the input itself or such a kept text (an
// input without words comes back as it is, whatever the reply); a reply that is the input itself
// is kept whole.
#include "enhancer_guard.h"
#include "fuzz_support.h"

#include <QRegularExpression>

using namespace talvoro;
using namespace talvoro::fuzz;

namespace {

// Words as the guard counts them, compared without regard to letter case.
QStringList words(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("[\\p{L}\\p{N}_]+"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList out;
    auto it = re.globalMatch(text);
    while (it.hasNext())
        out << it.next().captured(0).toCaseFolded();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool utf16 = (data[0] & 1) != 0;
    QByteArray rest = bytes_of(data + 1, size - 1);
    const qsizetype nul = rest.indexOf('\0');
    const QString input = text_of(nul < 0 ? rest : rest.left(nul), utf16);
    const QString reply = nul < 0 ? QString() : text_of(rest.mid(nul + 1), utf16);
    const QString detail_text = "input: " + hex(input) + "\nreply: " + hex(reply);
    const QByteArray detail = detail_text.toUtf8();

    const QString kept = enhancer::_keep_only_transcription(reply, input);
    if (!kept.isEmpty()) {
        if (!reply.trimmed().contains(kept))
            broken("the guard kept text that is not in the reply", detail + "\nkept: " + hex(kept));
        if (!words(input).isEmpty() && words(kept) != words(input))
            broken("the guard kept other words than the input's", detail + "\nkept: " + hex(kept));
    }
    // A reply that repeats the input is kept whole: it carries the input's words by definition.
    if (!words(input).isEmpty() && enhancer::_keep_only_transcription(input, input) != input.trimmed())
        broken("the guard refused a reply that is the input itself", detail);
    const QString accepted = enhancer::_accept_reply(reply, input);
    if (accepted != input && !words(input).isEmpty() && words(accepted) != words(input))
        broken("the pass accepted a reply with other words", detail + "\naccepted: " + hex(accepted));
    if (words(input).isEmpty() && accepted != input)
        broken("the pass replaced an input that has no words", detail + "\naccepted: " + hex(accepted));
    return 0;
}
