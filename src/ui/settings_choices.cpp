#include "settings_choices.h"

#include "console.h"
#include "hotkey_keys.h"
#include "enhancer.h"
#include "transcriber.h"

#include <QComboBox>
#include <algorithm>

namespace talvoro {
namespace {

Choices string_rows(std::initializer_list<std::pair<const char*, const char*>> rows)
{
    Choices out;
    for (const auto& [label, value] : rows)
        out.emplace_back(QString::fromUtf8(label), Json(value));
    return out;
}

}  // namespace

// Row order matters in these lists: _fill selects row 0 when the current value matches no row,
// which here means "cpu".
const Choices& DEVICE_CHOICES()
{
    static const Choices rows = string_rows({{"CPU", "cpu"}, {"GPU (CUDA)", "cuda"}, {"Auto", "auto"}});
    return rows;
}

const Choices& RECORD_MODES()
{
    static const Choices rows = string_rows({{"Toggle (press to start, press to stop)", "toggle"},
                                             {"Push-to-talk (hold the hotkey)", "push_to_talk"}});
    return rows;
}

const Choices& OUTPUT_MODES()
{
    static const Choices rows =
        string_rows({{"Paste (clipboard + Ctrl+V)", "paste"}, {"Type characters", "type"}});
    return rows;
}

const Choices& LANGUAGES()
{
    static const Choices rows = string_rows({
        {"Auto detect", "auto"}, {"English", "en"},   {"Spanish", "es"},  {"French", "fr"}, {"German", "de"},
        {"Hindi", "hi"},         {"Italian", "it"},   {"Portuguese", "pt"}, {"Dutch", "nl"},  {"Japanese", "ja"},
        {"Chinese", "zh"},       {"Korean", "ko"},    {"Russian", "ru"},  {"Arabic", "ar"},
    });
    return rows;
}

const Choices& WHISPER_CHOICES()
{
    // The lambda runs once, at the first call, so later changes to the source list would not show
    // here.
    static const Choices rows = [] {
        Choices out;
        for (const auto& [label, name] : MODEL_CHOICES())
            out.emplace_back(label, from_qstring(name));
        return out;
    }();
    return rows;
}

const Choices& AI_MODEL_CHOICES()
{
    static const Choices rows = [] {
        Choices out;
        for (const auto& [label, key] : enhancer::model_choices())
            out.emplace_back(label, from_qstring(key));
        return out;
    }();
    return rows;
}

// Strings and integers keep their type; other JSON, null included, becomes an invalid QVariant,
// which from_variant reads back as null. That is how the "System default" microphone survives the
// round trip.
QVariant to_variant(const Json& value)
{
    if (value.is_string())
        return to_qstring(value);
    if (value.is_number_integer())
        return QVariant::fromValue<qlonglong>(value.get<qlonglong>());
    return {};
}

Json from_variant(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return nullptr;
    if (value.typeId() == QMetaType::QString)
        return from_qstring(value.toString());
    // Whatever is not a string is taken for an integer, the only other type to_variant stores.
    return value.toLongLong();
}

void _fill(QComboBox& box, const Choices& rows, const Json& current, const QString& other_label)
{
    box.clear();
    int selected = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        box.addItem(rows[i].first, to_variant(rows[i].second));
        if (rows[i].second == current)
            selected = static_cast<int>(i);
    }
    // A value of no row (a model typed into config.json, a microphone unplugged) is shown as it
    // is and saved unchanged, rather than replaced by the first row behind the user's back.
    const QVariant other = to_variant(current);
    if (selected < 0 && other.isValid()) {
        const QString text = current.is_string() ? to_qstring(current) : QString::fromStdString(current.dump());
        box.addItem(other_label.arg(text), other);
        selected = box.count() - 1;
    }
    box.setCurrentIndex(box.count() == 0 ? -1 : std::max(selected, 0));
}

Json current_value(const QComboBox& box)
{
    return from_variant(box.currentData());
}

QKeySequence _combo_to_seq(const QString& combo)
{
    const QKeyCombination keys = keys_of_combo(combo);
    // A combination without a known Qt key yields an empty sequence.
    return keys.key() == Qt::Key_unknown ? QKeySequence() : QKeySequence(keys);
}

QString _seq_to_combo(const QKeySequence& seq)
{
    // The first chord only; its keys by the listener's names.
    return seq.isEmpty() ? QString() : combo_of_keys(seq[0]);
}

Choices input_device_rows(const std::vector<AudioDevice>& devices)
{
    Choices rows{{QStringLiteral("System default"), nullptr}};
    for (const AudioDevice& d : devices) {
        if (d.max_input_channels > 0) {
            const QString label = input_label(devices, d);
            rows.emplace_back(label, Json(label.toStdString()));
        }
    }
    return rows;
}

Choices _list_input_devices(const Json& stored, Json* current)
{
    std::vector<AudioDevice> devices;
    try {
        devices = query_devices();
    } catch (const std::exception& e) {
        console_line("settings", QStringLiteral("could not list audio devices: %1").arg(QString::fromUtf8(e.what())));
    }
    if (current)
        *current = stored_input_choice(devices, stored);
    return input_device_rows(devices);
}

QString startup_label(LauncherStyle style)
{
    return style == LauncherStyle::StartupScript ? QStringLiteral("Start Talvoro when Windows starts")
                                                 : QStringLiteral("Start Talvoro when I sign in");
}

}  // namespace talvoro
