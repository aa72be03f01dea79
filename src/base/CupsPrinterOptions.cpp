#include "src/base/CupsPrinterOptions.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

// The PPD calls are marked deprecated by libcups; they remain the way to carry a
// printer's defaults into the PPD file that the server keeps for it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <cups/ppd.h>

#include "src/util/Logger.h"

namespace qvp::detail {

namespace {

const size_t PATH_LENGTH = 1024;
// IPP status successful-ok-conflicting-attributes: the change was made, perhaps
// with some attributes adjusted by the server.
const ipp_status_t WORST_ACCEPTED_STATUS = IPP_STATUS_OK_CONFLICTING;

// True when the server describes the destination behind `uri` as a class.
bool isClass(http_t* http, const char* uri) {
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-type");
  ipp_t* response = cupsDoRequest(http, request, "/");
  bool result = false;
  if (response != nullptr) {
    ipp_attribute_t* type = ippFindAttribute(response, "printer-type", IPP_TAG_ENUM);
    if (type != nullptr && ippGetCount(type) > 0) {
      result = (ippGetInteger(type, 0) & (CUPS_PRINTER_CLASS | CUPS_PRINTER_IMPLICIT)) != 0;
    }
    ippDelete(response);
  }
  return result;
}

// Adds the options to the printer group of `request`, except the device URI: the
// server lists it without its credentials, and sending that back would replace
// the URI it keeps, credentials and all. Which device a queue prints to is not
// the agent's to change.
void encodeAllButDeviceUri(ipp_t* request, int numOptions, const cups_option_t* options) {
  int count = 0;
  cups_option_t* kept = nullptr;
  for (int i = 0; i < numOptions; ++i) {
    if (std::strcmp(options[i].name, "device-uri") != 0) {
      count = cupsAddOption(options[i].name, options[i].value, count, &kept);
    }
  }
  cupsEncodeOptions2(request, count, kept, IPP_TAG_PRINTER);
  cupsFreeOptions(count, kept);
}

// The choice marked for the keyword of a "*Default" line; the page size stands
// for the four keywords that describe the page.
ppd_choice_t* markedChoiceFor(ppd_file_t* ppd, const char* keyword) {
  if (std::strcmp(keyword, "PageRegion") == 0 || std::strcmp(keyword, "PageSize") == 0 ||
      std::strcmp(keyword, "PaperDimension") == 0 || std::strcmp(keyword, "ImageableArea") == 0) {
    ppd_choice_t* choice = ppdFindMarkedChoice(ppd, "PageSize");
    return choice != nullptr ? choice : ppdFindMarkedChoice(ppd, "PageRegion");
  }
  return ppdFindMarkedChoice(ppd, keyword);
}

// Copies the PPD file `in` to `out`, rewriting each "*Default" line whose marked
// choice differs from its value. True when a line was rewritten.
bool copyWithMarkedDefaults(ppd_file_t* ppd, cups_file_t* in, cups_file_t* out) {
  bool changed = false;
  char line[PATH_LENGTH];
  while (cupsFileGets(in, line, sizeof line) != nullptr) {
    if (std::strncmp(line, "*Default", 8) != 0) {
      cupsFilePrintf(out, "%s\n", line);
      continue;
    }
    char keyword[PATH_LENGTH];
    std::strncpy(keyword, line + 8, sizeof keyword - 1);
    keyword[sizeof keyword - 1] = '\0';
    char* value = keyword;
    while (*value != '\0' && *value != ':' && !isspace(static_cast<unsigned char>(*value))) ++value;
    if (*value != '\0') *value++ = '\0';
    while (isspace(static_cast<unsigned char>(*value))) ++value;
    ppd_choice_t* choice = markedChoiceFor(ppd, keyword);
    if (choice != nullptr && std::strcmp(choice->choice, value) != 0) {
      cupsFilePrintf(out, "*Default%s: %s\n", keyword, choice->choice);
      changed = true;
    } else {
      cupsFilePrintf(out, "%s\n", line);
    }
  }
  return changed;
}

// Sends `request` for a printer, with a copy of its PPD file when its defaults
// changed. False when the copy could not be made (the request is then dropped).
bool sendWithPpd(http_t* http, ipp_t* request, const char* ppdPath, int numOptions, cups_option_t* options) {
  char tempPath[PATH_LENGTH] = "";
  const int tempFd = cupsTempFd(tempPath, sizeof tempPath);
  if (tempFd < 0) {
    QLOG_ERROR("Unable to create temporary file.");
    ippDelete(request);
    unlink(ppdPath);
    return false;
  }
  ppd_file_t* ppd = ppdOpenFile(ppdPath);
  cups_file_t* in = ppd != nullptr ? cupsFileOpen(ppdPath, "r") : nullptr;
  if (in == nullptr) {
    QLOG_ERROR("Unable to open PPD file \"%s\" - %s", ppdPath, strerror(errno));
    if (ppd != nullptr) ppdClose(ppd);
    close(tempFd);
    ippDelete(request);
    unlink(ppdPath);
    unlink(tempPath);
    return false;
  }
  ppdMarkDefaults(ppd);
  cupsMarkOptions(ppd, numOptions, options);
  cups_file_t* out = cupsFileOpenFd(tempFd, "w");
  const bool changed = copyWithMarkedDefaults(ppd, in, out);
  cupsFileClose(in);
  cupsFileClose(out);
  ppdClose(ppd);
  ippDelete(cupsDoFileRequest(http, request, "/admin/", changed ? tempPath : nullptr));
  unlink(ppdPath);
  unlink(tempPath);
  return true;
}

}  // namespace

bool sendOptions(const char* name, int numOptions, cups_option_t* options) {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
  if (http == nullptr) {
    QLOG_ERROR("Unable to connect to server: %s", strerror(errno));
    return false;
  }
  char uri[PATH_LENGTH];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", name);
  ipp_op_t operation = IPP_OP_CUPS_ADD_MODIFY_PRINTER;
  const bool destinationIsClass = isClass(http, uri);
  if (destinationIsClass) {
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/classes/%s", name);
    operation = IPP_OP_CUPS_ADD_MODIFY_CLASS;
  }

  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  encodeAllButDeviceUri(request, numOptions, options);
  const char* protocol = cupsGetOption("protocol", numOptions, options);
  if (protocol != nullptr && (strcasecmp(protocol, "bcp") == 0 || strcasecmp(protocol, "tbcp") == 0)) {
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_NAME, "port-monitor", nullptr,
                 strcasecmp(protocol, "bcp") == 0 ? "bcp" : "tbcp");
  }

  const char* ppdPath = destinationIsClass ? nullptr : cupsGetPPD2(http, name);
  bool sent = true;
  if (ppdPath != nullptr) {
    sent = sendWithPpd(http, request, ppdPath, numOptions, options);
  } else {
    ippDelete(cupsDoRequest(http, request, "/admin/"));
  }

  bool applied = sent;
  if (!sent) {
    QLOG_ERROR("Failed to set printer options.");
  } else if (cupsLastError() > WORST_ACCEPTED_STATUS) {
    QLOG_ERROR("Failed to set printer options: %s", cupsLastErrorString());
    QLOG_ERROR("Failed to set printer options.");
    applied = false;
  }
  httpClose(http);
  return applied;
}

}  // namespace qvp::detail

#pragma GCC diagnostic pop
