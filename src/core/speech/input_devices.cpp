#include "input_devices.h"

#include <cmath>

namespace talvoro {
namespace {

// One name is the other, or MME's cut of it.
bool same_name(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const QString& shorter = a.size() < b.size() ? a : b;
    const QString& longer = a.size() < b.size() ? b : a;
    return shorter.size() == MME_NAME_CHARS && longer.startsWith(shorter);
}

}  // namespace

QString input_label(const std::vector<AudioDevice>& devices, const AudioDevice& device)
{
    for (const AudioDevice& other : devices) {
        if (other.index != device.index && other.max_input_channels > 0 && other.host_api != device.host_api &&
            same_name(other.name, device.name))
            return QStringLiteral("%1 (%2)").arg(device.name, device.host_api);
    }
    return device.name;
}

std::optional<int> find_input_device(const std::vector<AudioDevice>& devices, const Json& choice)
{
    if (choice.is_number_integer())
        return choice.get<int>();
    if (choice.is_number_float() && std::floor(choice.get<double>()) == choice.get<double>())
        return static_cast<int>(choice.get<double>());
    if (!choice.is_string())
        return std::nullopt;
    const QString wanted = QString::fromStdString(choice.get<std::string>());
    for (const AudioDevice& d : devices)
        if (d.max_input_channels > 0 && input_label(devices, d) == wanted)
            return d.index;
    for (const AudioDevice& d : devices)
        if (d.max_input_channels > 0 && same_name(d.name, wanted))
            return d.index;
    return std::nullopt;
}

Json stored_input_choice(const std::vector<AudioDevice>& devices, const Json& choice)
{
    const std::optional<int> index = find_input_device(devices, choice);
    for (const AudioDevice& d : devices)
        if (index && d.index == *index && d.max_input_channels > 0)
            return Json(input_label(devices, d).toStdString());
    return choice;
}

}  // namespace talvoro
