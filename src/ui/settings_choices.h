#pragma once
// The settings window's choice tables and the conversions between stored settings and what the
// controls show: (label, value) rows, the hotkey as a key sequence, the microphone list.
#include "audio.h"
#include "json_text.h"
#include "sign_in_launcher.h"

#include <QKeySequence>
#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

class QComboBox;

namespace talvoro {

// One row of a choice box: the label shown and the value stored.
using Choice = std::pair<QString, Json>;
using Choices = std::vector<Choice>;

const Choices& DEVICE_CHOICES();
const Choices& RECORD_MODES();
const Choices& OUTPUT_MODES();
const Choices& LANGUAGES();
// The Whisper models and the enhancement models, taken once from their modules.
const Choices& WHISPER_CHOICES();
const Choices& AI_MODEL_CHOICES();

// Fills `box` with `rows` (values as item data) and selects the row whose value equals
// `current` (the last such row). A string or whole number of no row gets a row of its own at the
// end, labelled `other_label` with the value for %1; any other value selects row 0.
void _fill(QComboBox& box, const Choices& rows, const Json& current,
           const QString& other_label = QStringLiteral("%1"));

// The stored value of the box's current row (null for a row without a value).
Json current_value(const QComboBox& box);

// Item data and stored values: strings, whole numbers and null travel both ways.
QVariant to_variant(const Json& value);
Json from_variant(const QVariant& value);

// "ctrl+alt+w" -> Ctrl+Alt+W; "win" becomes Meta.
QKeySequence _combo_to_seq(const QString& combo);
// The first chord of `seq` as a combo, lower-case, Meta as "win"; "" for an empty sequence.
QString _seq_to_combo(const QKeySequence& seq);

// The label of the sign-in box: the launcher runs when Windows starts there, and when the user
// signs in to a Linux desktop.
QString startup_label(LauncherStyle style);

// "System default" (no value), then every device with an input by its label (input_label),
// which is also the value stored.
Choices input_device_rows(const std::vector<AudioDevice>& devices);
// The same for the devices PortAudio lists now; a failed listing is a console line and the
// list keeps "System default". `current` is given `stored` as one of the rows' values where it
// selects a listed device (an index or a bare name stored before), else `stored` as it is.
Choices _list_input_devices(const Json& stored = Json(), Json* current = nullptr);

}  // namespace talvoro
