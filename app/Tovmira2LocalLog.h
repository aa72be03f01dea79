#pragma once

namespace qvp {

class EventsLog;
class QvpDevice;

// The settings that hold the key and the IV of the encrypted-USB application's
// offline log: 16 printable characters each, used as they are. Read at each
// handling; absent, the built-in pair applies.
constexpr const char* TOVMIRA2_LOG_KEY_OPTION = "tovmira2.log.key";
constexpr const char* TOVMIRA2_LOG_IV_OPTION = "tovmira2.log.iv";
// The built-in pair: the key (first 16 characters), then the IV (last 16).
extern const char* const TOVMIRA2_LOG_BUILT_IN_KEY_AND_IV;

// Reads the offline log that the encrypted-USB application keeps on the device
// while no agent runs (".Encrypted Data/data" under its first mount point),
// records its entries as events, committed together, and deletes the log and its
// ".sig" companion. True when the log was decrypted and its records processed.
// The log is kept, and none of its entries stored, when some entry could not be
// stored; it is kept too when the key settings are unusable, and
// when its folder or the log itself is a link or the log is not a regular file
// (never read then, with a WARN line). Of a log over 16 MiB only the entries in
// its first 16 MiB are recorded (WARN); it is deleted afterwards all the same.
bool handleTovmira2LocalLog(QvpDevice* device, EventsLog& log);

}  // namespace qvp
