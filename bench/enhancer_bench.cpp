// Prints what one enhancement costs on a real instruct GGUF, with the prompt's fixed prefix (chat
// template opening and system message) read anew for every completion and kept from the one
// before, on the same run: the runs alternate, so both see the same machine.
//   enhancer_bench [model.gguf] [threads=2] [runs=7] [text]
// The model defaults to $TALVORO_TEST_LLM (the SmolLM2 135M Instruct file the tests fetch), the
// text to a 20-word dictation.
#include "enhancer.h"
#include "enhancer_llama.h"

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace talvoro::enhancer;

namespace {

const char* const DICTATION =
    "so i was thinking we could meet on tuesday afternoon to go over the budget and maybe talk about hiring";

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Series {
    std::vector<double> prompt_ms, generation_ms, total_ms;
    CompletionStats last;
    void add(const CompletionStats& s)
    {
        prompt_ms.push_back(s.prompt_ms);
        generation_ms.push_back(s.generation_ms);
        total_ms.push_back(s.prompt_ms + s.generation_ms);
        last = s;
    }
};

void print_row(const char* name, const Series& s)
{
    std::printf("%-34s %4d read %4d kept %7.1f ms | %3d tokens %7.1f ms | %7.1f ms\n", name, s.last.prompt_tokens,
                s.last.reused_tokens, median(s.prompt_ms), s.last.generated_tokens, median(s.generation_ms),
                median(s.total_ms));
}

}  // namespace

int main(int argc, char** argv)
{
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TALVORO_TEST_LLM");
    const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 7;
    const QString text = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString::fromLatin1(DICTATION);
    if (path.isEmpty()) {
        std::fprintf(stderr, "usage: enhancer_bench model.gguf [threads] [runs] [text] (or set TALVORO_TEST_LLM)\n");
        return 2;
    }
    try {
        llama_runtime().bring_up();
        const auto t0 = std::chrono::steady_clock::now();
        auto llm = llama_runtime().load(path, NO_GPU_LAYERS, threads);
        const double load_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const auto words = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts).size();
        std::printf("model   %s\n        %s\n", llm->describe().c_str(), path.toUtf8().constData());
        std::printf("threads %d, load %.1f ms, %d runs of each kind\n", threads, load_ms, runs);
        std::printf("text    %lld words: \"%s\"\n", static_cast<long long>(words), text.toUtf8().constData());

        const int limit = static_cast<int>(text.toUcs4().size()) + EXTRA_REPLY_TOKENS;
        // The first completion of a loaded model pays for warming its buffers; it counts for neither.
        const QString first = llm->complete(SYSTEM_PROMPT, text, limit);
        const CompletionStats cold = llm->last_stats();
        Series uncached, cached;
        bool same = true;
        for (int i = 0; i < runs; ++i) {
            llm->forget_prompt_prefix();
            same = llm->complete(SYSTEM_PROMPT, text, limit) == first && same;
            uncached.add(llm->last_stats());
            same = llm->complete(SYSTEM_PROMPT, text, limit) == first && same;
            cached.add(llm->last_stats());
        }
        // A changed style note is another system message: its prefix is read once, then kept.
        const QString note = SYSTEM_PROMPT + QStringLiteral(" Use British spelling.");
        llm->complete(note, text, limit);
        const CompletionStats changed = llm->last_stats();
        llm->complete(note, text, limit);
        const CompletionStats changed_again = llm->last_stats();

        std::printf("prompt  %d tokens: fixed prefix %d (template opening and system message), the rest %d\n",
                    cold.prompt_tokens + cold.reused_tokens, cold.prefix_tokens,
                    cold.prompt_tokens + cold.reused_tokens - cold.prefix_tokens);
        std::printf("first completion after the load: %d tokens read in %.1f ms, %d generated in %.1f ms\n",
                    cold.prompt_tokens, cold.prompt_ms, cold.generated_tokens, cold.generation_ms);
        std::printf("\n%-34s %23s | %20s | %10s\n", "median of the runs", "prompt", "reply", "total");
        print_row("before: prefix read every time", uncached);
        print_row("after:  prefix kept", cached);
        const double before = median(uncached.total_ms), after = median(cached.total_ms);
        std::printf("after/before %.2f (prompt alone %.2f)\n", before > 0 ? after / before : 0,
                    median(uncached.prompt_ms) > 0 ? median(cached.prompt_ms) / median(uncached.prompt_ms) : 0);
        std::printf("same reply in every run, kept or not: %s\n", same ? "yes" : "NO");
        std::printf("style note changed: %d read, %d kept; next completion: %d read, %d kept\n", changed.prompt_tokens,
                    changed.reused_tokens, changed_again.prompt_tokens, changed_again.reused_tokens);
        std::printf("\nreply   \"%s\"\nresult  \"%s\"\n", first.toUtf8().constData(),
                    _accept_reply(first, text).toUtf8().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "enhancer_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
