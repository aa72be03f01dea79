#pragma once

#include <string>

namespace qvp {

// Settings kept in files that belong to other programs, and the check that the
// agent's own installed files are present.
//
// An INI file is a text of lines. A section header is a line that, trimmed of
// white space, begins with '[' and ends with ']'; its name is the line without the
// '[' and ']' at both ends. A setting is a line containing '='; its name is the
// trimmed line's text before the first '=' (white space before the '=' belongs to
// the name) and its value is the text after it. Lines before the first header
// belong to the section with the empty name. Names compare case-sensitively.
//
// These files often lie on a user's device: each is opened through the
// safe-open helper, never through a link as the file or as its folder, and
// read whole only when it is a regular file of at most 1 MiB. Anything else (a
// FIFO, a device, a folder, a link, a larger file) reads as absent, with a WARN
// line naming it, and is never rewritten.

// `value` becomes the value of the first `key` in `section` of the INI `file`, or
// `defaultValue` when the file, the section or the key is missing.
void getPrivateProfileString(const char* section, const char* key, const char* defaultValue, std::string& value,
                             const std::string& file);

// Sets every `key` in `section` of the INI `file` to `value`; a missing key goes
// after the last non-empty line of the section, a missing section is appended
// after an empty line pair. Every other line stays byte for byte. The file may lie
// on a removable device, so neither the file nor its folder is followed when it is
// a symbolic link, an existing file must be a regular file of at most 1 MiB, and
// the new text replaces the old one in one rename; on any failure the old file is
// kept as it was and an ERROR is logged.
void writePrivateProfileString(const char* section, const char* key, const char* value, const std::string& file);

// Finds the first line of `file` that, trimmed, begins with `prefix` and is longer
// than it; `value` becomes the rest of that line. False, with `value` empty, when
// there is none. Callers pass the setting's name with its '=' as the prefix.
bool findSettingInFile(const std::string& prefix, std::string& value, const std::string& file);

// Finds `setting` in a property-list text by line search: after the first line
// containing `setting`, the next line that does not contain it holds the value,
// the text between its first '>' and the next '<' ("<string>abc</string>" gives
// "abc"). False, with `value` unchanged, when the file ends first or the value
// line has no '>' or no '<' after it (a value without its end is no value).
bool findSettingInPlistFile(const std::string& setting, const std::string& file, std::string& value);

// True when every installed file of the agent exists. Otherwise false, with
// `message` set to the base name of the first missing one followed by
// "|Installation file missing". Logs nothing; the caller records the event.
bool checkFilesIntegrity(std::string& message);

}  // namespace qvp
