#pragma once

#include <string>

namespace qvp {

// The file actions of the management server's object-actions reply
// (dr_action.action): "1" encrypt, "2" decrypt, "3" delete, "4" quarantine,
// "5" label (recorded, not carried out). The agent itself records
// "encryptOnTarget" for a decrypted file whose decryption is to be reverted.
extern const char SDR_ACTION_ENCRYPT[];
extern const char SDR_ACTION_DECRYPT[];
extern const char SDR_ACTION_DELETE[];
extern const char SDR_ACTION_QUARANTINE[];
extern const char SDR_ACTION_LABEL[];
extern const char SDR_ACTION_ENCRYPT_ON_TARGET[];

// The name of `text` in log lines, from the number it starts with (as strtol
// reads it): "encryptFile", "decryptFile", "deleteFile", "quarantineFile",
// "unknown file action" above 4, "invalid file action" when it does not start
// with a positive number, "empty file action" for the empty text.
const char* sdrFileActionLogName(const std::string& text);

// True for the exact texts "1" to "4", the actions carried out.
bool isCarriedOutSdrFileAction(const std::string& text);

// Whether an object of the reply is queued: it names a file (by id or name),
// has an action, and a label action ("5") carries its label id.
bool isQueuedSdrObject(const std::string& objectId, const std::string& action, const std::string& objectName,
                       const std::string& labelId);

// The result code of a delete or quarantine of a file that has another link:
// the action was carried out on the name it was given, and the other name
// still holds the content. Not an errno, so that the server tells it from
// every failure.
constexpr int SDR_OTHER_NAME_REMAINS = 201;
extern const char SDR_OTHER_NAME_REMAINS_TEXT[];

// An action's outcome as reported: the empty text for success, otherwise the
// code in decimal (at most three characters), "&&" and `text`.
std::string sdrActionResult(int code, const std::string& text);
// The same with the system's message for the errno `error`.
std::string sdrActionErrnoResult(int error);

}  // namespace qvp
