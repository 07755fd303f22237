#pragma once
// The saves that save_writer makes, step by step, so that save_kill_test can tell which contents
// a file may hold after the writer was killed: every value is a function of the run's tag and
// the step's number only.
#include "config.h"
#include "json_text.h"

#include <QString>

namespace talvoro::test::save_steps {

// Long, escape-heavy texts make each save take a while, so kills often land inside one.
inline QString filler()
{
    return QString(1500, QChar(u'x')) + QStringLiteral(" caf\u00e9 \"quoted\" \\ \U0001F600\n\t") +
           QString(1500, QChar(u'\u65E5'));
}

// ---- history: one add per step ----

inline QString history_text(int tag, long step)
{
    return QStringLiteral("run %1 dictation %2 ").arg(tag).arg(step) + filler();
}

// The writer's clock reads this once per add.
inline double history_time(long step)
{
    return 1700000000.25 + static_cast<double>(step);
}

// ---- config: one save per step, after these changes ----

inline void config_step(Config& config, int tag, long step)
{
    config.set("model", step % 2 ? "base.en" : "tiny.en");
    config.set("min_record_ms", 250 + step);
    config.set("push_to_talk_extra", step);  // a key outside the known ones: written, never read back
    config.set("input_device", step % 3 ? Json(step % 7) : Json());
    config.set("initial_prompt", from_qstring(QStringLiteral("run %1 save %2 ").arg(tag).arg(step) + filler()));
    config.set("ai_instructions", from_qstring(filler()));
}

}  // namespace talvoro::test::save_steps
