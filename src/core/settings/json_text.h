#pragma once
// Byte-exact JSON text for the files the program writes: indentation, escaping and number forms
// are fixed, so the writer is our own rather than the JSON library's dump().
#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace talvoro {

using Json = nlohmann::ordered_json;

struct JsonStyle {
    int indent = 2;           // spaces per nesting level
    bool ascii_only = true;   // escape everything outside printable ASCII
};

// Writes `value` as indented JSON; lines end with LINE_ENDING and there is none after the last.
QByteArray write_json(const Json& value, const JsonStyle& style);

// What a number too large for a double (such as 1e999) becomes.
enum class OutOfRange {
    Fail,   // the whole text is refused
    Null,   // the number is read as null, the rest as it is
};

// Parses UTF-8 JSON text strictly: bytes that are not UTF-8 and nesting deeper than 512 levels
// are errors. A byte-order mark at the start, as some editors write, is passed over. Throws
// std::runtime_error with a readable message.
Json parse_json_strict(const QByteArray& bytes, OutOfRange numbers = OutOfRange::Fail);

// Conversions between the JSON library's UTF-8 strings and Qt strings.
QString to_qstring(const Json& value);  // a JSON string's text; other values give ""
Json from_qstring(const QString& text);

// The truth value a setting has when used as a switch: null, false, 0, "" and empty
// containers are false, everything else true.
bool truthy(const Json& value);

}  // namespace talvoro
