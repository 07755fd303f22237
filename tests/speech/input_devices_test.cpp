// The microphone list's names and what a stored choice selects, on device lists as Windows' host
// APIs give them (MME cuts names to 31 characters) and as Linux's ALSA does.
#include "input_devices.h"

#include <gtest/gtest.h>

using namespace talvoro;

namespace {

const QString REALTEK = QStringLiteral("Microphone (Realtek High Definition Audio)");
const QString REALTEK_MME = REALTEK.left(MME_NAME_CHARS);

// PortAudio's order on Windows: MME, then DirectSound, then WASAPI.
const std::vector<AudioDevice> WINDOWS = {
    {0, "Microsoft Sound Mapper - Input", 2, "MME", 44100},
    {1, REALTEK_MME, 2, "MME", 44100},
    {2, "USB Headset", 1, "MME", 44100},
    {3, "Speakers (Realtek High Definition Audio)", 0, "MME", 44100},
    {4, REALTEK, 2, "Windows DirectSound", 44100},
    {5, REALTEK, 2, "Windows WASAPI", 48000},
    {6, "Speakers (Realtek High Definition Audio)", 0, "Windows WASAPI", 48000},
    {7, "Line In (Behringer UMC)", 2, "Windows WASAPI", 48000},
};

const std::vector<AudioDevice> LINUX = {
    {0, "HDA Intel PCH: ALC257 Analog (hw:0,0)", 2, "ALSA", 44100},
    {1, "HDMI 0", 0, "ALSA", 44100},
    {2, "pulse", 32, "ALSA", 44100},
    {3, "default", 32, "ALSA", 44100},
};

TEST(InputDevices, ADeviceThatSeveralHostApisListIsNamedWithItsHostApi)
{
    const struct {
        const std::vector<AudioDevice>* devices;
        int index;
        const char* label;
    } cases[] = {
        {&WINDOWS, 1, "Microphone (Realtek High Defini (MME)"},
        {&WINDOWS, 4, "Microphone (Realtek High Definition Audio) (Windows DirectSound)"},
        {&WINDOWS, 5, "Microphone (Realtek High Definition Audio) (Windows WASAPI)"},
        {&WINDOWS, 0, "Microsoft Sound Mapper - Input"},
        {&WINDOWS, 2, "USB Headset"},
        {&WINDOWS, 7, "Line In (Behringer UMC)"},
        // Output-only devices of the same name do not count.
        {&WINDOWS, 6, "Speakers (Realtek High Definition Audio)"},
        {&LINUX, 0, "HDA Intel PCH: ALC257 Analog (hw:0,0)"},
        {&LINUX, 2, "pulse"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(input_label(*c.devices, (*c.devices)[static_cast<std::size_t>(c.index)]), QString::fromUtf8(c.label));
    }
}

TEST(InputDevices, AStoredChoiceSelectsItsDevice)
{
    const struct {
        const char* name;
        const std::vector<AudioDevice>* devices;
        Json choice;
        std::optional<int> index;
        Json stored;  // as the list stores it
    } cases[] = {
        {"a label", &WINDOWS, "Microphone (Realtek High Definition Audio) (Windows WASAPI)", 5,
         "Microphone (Realtek High Definition Audio) (Windows WASAPI)"},
        {"a name listed once", &WINDOWS, "USB Headset", 2, "USB Headset"},
        // A name stored while one host API listed it: the first device that bears it.
        {"a bare name listed by several", &WINDOWS, REALTEK.toStdString(), 1, "Microphone (Realtek High Defini (MME)"},
        {"MME's cut of a name", &LINUX, "HDA Intel PCH: ALC257 Analog (h", 0, "HDA Intel PCH: ALC257 Analog (hw:0,0)"},
        {"an index stored before names", &LINUX, 2, 2, "pulse"},
        {"an index as a whole float", &WINDOWS, 7.0, 7, "Line In (Behringer UMC)"},
        {"an index of an output", &LINUX, 1, 1, 1},
        {"an index not listed", &LINUX, 99, 99, 99},
        {"a name not listed", &LINUX, "USB Headset", std::nullopt, "USB Headset"},
        {"an output's name", &LINUX, "HDMI 0", std::nullopt, "HDMI 0"},
        {"the system default", &LINUX, nullptr, std::nullopt, nullptr},
        {"something else", &LINUX, Json::array(), std::nullopt, Json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(find_input_device(*c.devices, c.choice), c.index);
        EXPECT_EQ(stored_input_choice(*c.devices, c.choice), c.stored);
    }
}

}  // namespace
