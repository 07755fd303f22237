#pragma once
// The microphones as the user picks them. On Windows several host APIs (MME, DirectSound,
// WASAPI) list the same device, MME with its name cut to 31 characters: such a device is named
// with its host API, every other one by its name alone. The choice is stored as that name; a
// list index (what was stored before names) or a bare name still selects its device.
#include "collaborators.h"

#include <QString>
#include <optional>
#include <vector>

namespace talvoro {

// One entry of PortAudio's device list; `index` is the position in the whole list (output-only
// devices count in the numbering).
struct AudioDevice {
    int index = 0;
    QString name;
    int max_input_channels = 0;
    QString host_api;
    double default_samplerate = 0;
};

// MME's names end after this many characters.
inline constexpr int MME_NAME_CHARS = 31;

// The name `device` is listed and stored under: its own, followed by " (host API)" when an input
// device of another host API has the same name or MME's cut of it.
QString input_label(const std::vector<AudioDevice>& devices, const AudioDevice& device);

// The device a stored choice selects among `devices`: a whole number is the list index as is; a
// text is an input device's label, else the first input device of that name (or whose name MME
// cut it to, or cut from it). Nothing for another text or value, or no such device.
std::optional<int> find_input_device(const std::vector<AudioDevice>& devices, const Json& choice);

// A stored choice as the microphone list stores it: the label of the input device it selects,
// else the choice unchanged (null for the system default, a device not plugged in).
Json stored_input_choice(const std::vector<AudioDevice>& devices, const Json& choice);

}  // namespace talvoro
