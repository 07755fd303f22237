#pragma once
// Inside the recognizer: failures with the engine's own last error message, which the engine
// logs per thread.
#include <QString>

namespace talvoro {

[[noreturn]] void _fail(const QString& message);
// `fallback`, with the engine's last error on this thread in brackets when it logged one.
QString _engine_error(const QString& fallback);
void _forget_engine_error();

// Ends the message of a model file that cannot be loaded: the user's way out.
inline constexpr const char* REPAIR_HINT = "; use Repair model on the home window to download it again";

}  // namespace talvoro
