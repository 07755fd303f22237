// Prints what one enhancement costs on a real instruct GGUF: the load, then for each run the prompt
// and the generation separately, and what the pass made of the reply.
//   enhancer_bench [model.gguf] [threads=2] [runs=5] [text]
// The model defaults to $TALVORO_TEST_LLM (the SmolLM2 135M Instruct file the tests fetch).
#include "enhancer.h"
#include "enhancer_llama.h"

#include <QList>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace talvoro::enhancer;

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const QString path = argc > 1 ? QString::fromLocal8Bit(argv[1]) : qEnvironmentVariable("TALVORO_TEST_LLM");
    const int threads = argc > 2 ? std::atoi(argv[2]) : 2;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const QString text = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString::fromLatin1(SELFTEST_SAMPLE);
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
        std::printf("model %s\nthreads %d, load %.1f ms\n", path.toUtf8().constData(), threads, load_ms);

        const int limit = static_cast<int>(text.toUcs4().size()) + EXTRA_REPLY_TOKENS;
        std::vector<double> prompt_ms, gen_ms, gen_rate;
        QString reply;
        CompletionStats s;
        CompletionStats first;
        bool same_every_run = true;
        for (int i = 0; i < runs; ++i) {
            const QString got = llm->complete(SYSTEM_PROMPT, text, limit);
            same_every_run = same_every_run && (i == 0 || got == reply);
            reply = got;
            s = llm->last_stats();
            if (i == 0) {
                first = s;
                if (runs > 1)
                    continue;
            }
            prompt_ms.push_back(s.prompt_ms);
            gen_ms.push_back(s.generation_ms);
            if (s.generated_tokens > 0)
                gen_rate.push_back(s.generated_tokens / (s.generation_ms / 1000.0));
        }
        std::printf("input   \"%s\"\nreply   \"%s\"\nresult  \"%s\"\n", text.toUtf8().constData(),
                    reply.toUtf8().constData(), _accept_reply(reply, text).toUtf8().constData());
        std::printf("prompt, first run  %d tokens read in %.1f ms (%.0f tokens/s)\n", first.prompt_tokens,
                    first.prompt_ms, first.prompt_tokens / (first.prompt_ms / 1000.0));
        std::printf("prompt, later runs %d tokens read, %d kept from the run before, median %.1f ms over %d runs\n",
                    s.prompt_tokens, s.reused_tokens, median(prompt_ms), runs);
        std::printf("same reply in every run: %s\n", same_every_run ? "yes" : "no");
        std::printf("generation %d tokens (limit %d), median %.1f ms (%.0f tokens/s)\n", s.generated_tokens, limit,
                    median(gen_ms), median(gen_rate));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "enhancer_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
