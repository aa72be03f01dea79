// File uploads of the server client: multipart posts of 512 KiB parts to the
// management server (SOAP on the command URL, or JSON on the alternative log
// URL), and whole files to the administrator's FTP(S) server.
#include <json/value.h>
#include <json/writer.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "src/base/server/CurlTls.h"
#include "src/base/DaemonGlobals.h"
#include "src/base/server/QvpServerClient.h"
#include "src/base/server/ReplyReturnMap.h"
#include "src/base/server/SetupJsonRequestParameters.h"
#include "src/dlp/cap/JsonText.h"
#include "src/base/server/TransferBounds.h"
#include "src/base/server/UploadFileStream.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/DateTime.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace qvp {

namespace {

const long UPLOAD_TIMEOUT_SECONDS = 90;
const long START_TIMEOUT_SECONDS = 30;
const long SOAP_END_TIMEOUT_SECONDS = 120;
const long JSON_END_TIMEOUT_SECONDS = 30;
const long FTP_CONNECT_TIMEOUT_SECONDS = 30;
// Transfer time between two looks at the daemon's stop flag during an FTP upload.
const double FTP_STOP_CHECK_SECONDS = 5.0;

const char SOAP_PREFIX[] = "m";
const char JSON_CONTENT_TYPE[] = "application/json";
const char SOAP_CONTENT_TYPE[] = "application/soap+xml";
const char SOAP_PART_CONTENT_TYPE[] = "text/xml; charset=utf-8";
const char ALL_ACCEPTED[] = "ALLOK";

const char UPLOAD_START_FUNCTION[] = "UploadLogStart";
const char UPLOAD_PART_FUNCTION[] = "UploadLogPutPacket";
const char UPLOAD_END_FUNCTION[] = "UploadLogEnd";

std::string localTimeText() {
  std::string text;
  DateTime(true).toString(text, true, '-', ':');
  return text;
}

// The writer would read bytes that are no UTF-8 as other characters (and
// swallow what follows them): each is written in hexadecimal in its place.
std::string compactJson(Json::Value value) {
  for (Json::Value& member : value) {
    if (member.isString()) member = str::utf8Escaped(member.asString());
  }
  Json::FastWriter writer;
  return writer.write(value);
}

// The reply to `request` parses as JSON within a reply's width and its
// "statusCode" (`missingStatus` when absent) is the server's acceptance.
bool acceptedByServer(const std::string& reply, const char* request, const char* missingStatus, Json::Value& parsed) {
  if (!parseJsonReply(reply, request, parsed) || !parsed.isObject()) return false;
  const Json::Value status = parsed.get("statusCode", missingStatus);
  return status.isString() && status.asString() == ALL_ACCEPTED;
}

bool isSuccessStatus(long httpCode) { return httpCode >= 200 && httpCode <= 299; }

// The checks shared by the SOAP start and end replies: status, document and
// the function's return map. `sent` is the request's result.
ReplyReturnMap soapReturnMap(cf::SoapAdapter& soap, bool sent, long httpCode, const std::string& reply,
                             const char* function) {
  // A reply of another content type was logged by the request already.
  if (httpCode == 200 && !sent) return ReplyReturnMap();
  if (httpCode != 200) {
    QLOG_ERROR("HTTP code %ld, not 200 ignoring reply", httpCode);
    return ReplyReturnMap();
  }
  const std::string source = std::string("Reply to ") + function;
  if (!soap.parse(reply, source.c_str())) {
    QLOG_ERROR("Failed to parse response XML");
    return ReplyReturnMap();
  }
  ReplyReturnMap map = readReturnMap(soap, function, source);
  if (map.status == ReplyReturnMap::ABSENT) QLOG_ERROR("Return map not found");
  return map;
}

// `segment` percent-encoded as one segment of a URL path ('/' included).
std::string encodedSegment(CURL* curl, const std::string& segment) {
  std::string encoded;
  char* escaped = curl_easy_escape(curl, segment.c_str(), static_cast<int>(segment.size()));
  if (escaped != nullptr) {
    encoded = escaped;
    curl_free(escaped);
  }
  return encoded;
}

// Each segment of a remote path percent-encoded, the '/' between them kept: a
// name may hold '#', '%' or blanks and must still arrive as it is.
std::string encodedRemotePath(CURL* curl, const std::string& path) {
  std::string encoded;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    encoded += encodedSegment(curl, path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    encoded += '/';
    start = slash + 1;
  }
  return encoded;
}

unsigned ftpResultOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return FTP_UPLOADED;
    case CURLE_LOGIN_DENIED:
      return FTP_LOGIN_DENIED;
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    // An address of another scheme is the administrator's to mend: until then the
    // copy waits, as it does for a server out of reach.
    case CURLE_UNSUPPORTED_PROTOCOL:
      return FTP_NETWORK_ERROR;
    case CURLE_SEND_ERROR:
      return FTP_SEND_FAILED;
    case CURLE_UPLOAD_FAILED:
      return FTP_UPLOAD_FAILED;
    case CURLE_PARTIAL_FILE:
      return FTP_PARTIAL_FILE;
    default:
      return FTP_OTHER_ERROR;
  }
}

// Progress of one FTP upload, as its progress callback sees it.
struct FtpProgress {
  // Seconds of transfer time at the last look at the stop flag.
  double lastTime = 0;
  CURL* curl = nullptr;
};

size_t read_callback(char* buffer, size_t size, size_t count, void* file) {
  return fread(buffer, size, count, static_cast<FILE*>(file));
}

// Non-zero aborts the transfer.
int xferinfo(void* progressRecord, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  FtpProgress* progress = static_cast<FtpProgress*>(progressRecord);
  double totalTime = 0;
  curl_easy_getinfo(progress->curl, CURLINFO_TOTAL_TIME, &totalTime);
  if (totalTime - progress->lastTime < FTP_STOP_CHECK_SECONDS) return 0;
  progress->lastTime = totalTime;
  if (g_isStopQvpInProgress) {
    QLOG_DEBUG("Service is stopping, abort the FTP upload!");
    return 1;
  }
  return 0;
}

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

struct EasyHandleCleaner {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

namespace detail {

size_t curlReadDataDataCallback(char* buffer, size_t size, size_t count, void* stream) {
  return stream != nullptr ? static_cast<UploadFileStream*>(stream)->read(buffer, size * count) : 0;
}

}  // namespace detail

bool QvpServerClient::sendUpload(const char*, const std::string& body, std::string& reply, long& httpCode,
                                 const UploadFileStream* stream, const char* jsonPath) {
  reply.clear();
  httpCode = 0;
  if (!certContext_) {
    QLOG_ERROR("No certificate context.");
    return false;
  }
  const std::string url = jsonPath != nullptr ? url_ + "/" + jsonPath : url_;
  const char* const initFailure = "CSoapClient.SendRequest, failed to initialize cURL request.";
  if (!prepareTransfer(url, reply, UPLOAD_TIMEOUT_SECONDS, initFailure)) return false;

  curl_mime* form = curl_mime_init(curl_);
  if (jsonPath == nullptr) {
    curl_mimepart* request = curl_mime_addpart(form);
    curl_mime_name(request, "request");
    curl_mime_data(request, body.data(), body.size());
    curl_mime_type(request, SOAP_PART_CONTENT_TYPE);
  }
  const uint64_t partSize = stream != nullptr ? stream->getCurrentPartSize() : 0;
  curl_mimepart* file = curl_mime_addpart(form);
  curl_mime_name(file, "upshadow");
  // Reading the part moves the stream along it; the stream is positioned by the
  // caller and read here only.
  curl_mime_data_cb(file, static_cast<curl_off_t>(partSize), detail::curlReadDataDataCallback, nullptr, nullptr,
                    const_cast<UploadFileStream*>(stream));
  if (stream != nullptr) curl_mime_filename(file, stream->getFileName().c_str());
  curl_easy_setopt(curl_, CURLOPT_MIMEPOST, form);
  curl_slist* headers = curl_slist_append(nullptr, detail::USER_AGENT_HEADER);
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);

  lastCurlCode_ = curl_easy_perform(curl_);
  bool sent = false;
  if (lastCurlCode_ != CURLE_OK) {
    reportBoundedFailure(curl_, static_cast<CURLcode>(lastCurlCode_), &replySink_);
    QLOG_ERROR("Failed to send request cURL error is: %d", lastCurlCode_);
  } else {
    long status = 0;
    const char* contentType = nullptr;
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &contentType);
    httpCode = status;
    if (!detail::hasContentType(contentType, jsonPath != nullptr ? JSON_CONTENT_TYPE : SOAP_CONTENT_TYPE)) {
      QLOG_ERROR("Invalid reply content type: %s", contentType != nullptr ? contentType : "(none)");
    } else {
      QLOG_DEBUG("%s HTTP %ld %.20s (%d/%d, %ld)", "UploadFile", status, contentType, static_cast<int>(body.size()),
                 static_cast<int>(reply.size()), static_cast<long>(partSize));
      sent = true;
    }
  }

  // Neither the form nor the header list may outlive this request in the handle.
  curl_easy_setopt(curl_, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
  curl_mime_free(form);
  curl_slist_free_all(headers);
  return sent;
}

// --- SOAP sequence ------------------------------------------------------------

bool QvpServerClient::uploadStart(std::string& uploadId, long& httpCode) {
  uploadId.clear();
  httpCode = 0;
  if (!certContext_) {
    QLOG_ERROR("No certificate context!");
    return false;
  }
  cf::SoapAdapter request(SOAP_PREFIX);
  request.addElement("LocalTime", localTimeText().c_str(), request.addElement(UPLOAD_START_FUNCTION, nullptr, nullptr));
  std::string body;
  request.toString(body);

  std::string reply;
  const bool sent = sendRequest("UploadStart", body, reply, httpCode, START_TIMEOUT_SECONDS, false);
  cf::SoapAdapter soap(SOAP_PREFIX);
  const ReplyReturnMap map = soapReturnMap(soap, sent, httpCode, reply, UPLOAD_START_FUNCTION);
  if (map.status != ReplyReturnMap::FOUND) return false;
  const std::optional<std::string> id = readReturnText(map, "uploadId", "Reply to UploadLogStart");
  if (!id) {
    QLOG_ERROR("Return uploadId not found");
    return false;
  }
  uploadId = *id;
  return true;
}

bool QvpServerClient::uploadFile(const std::string& path, const std::string& uploadId, const std::atomic<bool>& stop,
                                 long& httpCode, const std::string& alternativeLogUrl) {
  httpCode = 0;
  if (!certContext_) {
    QLOG_ERROR("No certificate context!");
    return false;
  }
  UploadFileStream stream(path);
  const unsigned parts = static_cast<unsigned>(stream.getFileSize() / UploadFileStream::PART_SIZE) + 1;
  QLOG_DEBUG("Upload file start: - %s, %s parts: %d", uploadId.c_str(), path.c_str(), static_cast<int>(parts));
  for (unsigned part = 0; part < parts; ++part) {
    if (stop) return false;
    if (!stream.setPartToUpload(part)) return false;
    const bool sent = alternativeLogUrl.empty() ? uploadFilePart(stream, uploadId, httpCode)
                                                : uploadFilePart2(alternativeLogUrl, stream, uploadId, httpCode);
    if (!sent) return false;
  }
  return true;
}

bool QvpServerClient::uploadFilePart(const UploadFileStream& stream, const std::string& uploadId, long& httpCode) {
  httpCode = 0;
  if (!certContext_) {
    QLOG_ERROR("No certificate context!");
    return false;
  }
  cf::SoapAdapter request(SOAP_PREFIX);
  TiXmlElement* packet = request.addElement(UPLOAD_PART_FUNCTION, nullptr, nullptr);
  request.addElement("uploadId", uploadId.c_str(), packet);
  // The part travels as the form's file; these stay empty.
  request.addElement("packet", nullptr, packet);
  request.addElement("packetCRC", nullptr, packet);
  std::string body;
  request.toString(body);

  std::string reply;
  const bool sent = sendUpload("UploadPutPacket", body, reply, httpCode, &stream, nullptr);
  if (httpCode != 200) {
    QLOG_ERROR("HTTP code not 200 ignoring reply");
    return false;
  }
  cf::SoapAdapter soap(SOAP_PREFIX);
  if (!soap.parse(reply, "Reply to UploadPutPacket")) {
    QLOG_ERROR("Failed to parse response XML");
    return false;
  }
  return sent;
}

bool QvpServerClient::uploadEnd(const std::string& uploadId, const std::string& fileName, long& httpCode,
                                const char* logId, EventType eventType) {
  httpCode = 0;
  if (!certContext_) {
    QLOG_ERROR("No certificate context!");
    return false;
  }
  cf::SoapAdapter request(SOAP_PREFIX);
  TiXmlElement* end = request.addElement(UPLOAD_END_FUNCTION, nullptr, nullptr);
  request.addElement("uploadId", uploadId.c_str(), end);
  request.addElement("Filename", fileName.c_str(), end);
  if (logId != nullptr && *logId != '\0') request.addElement("LogId", logId, end);
  request.addElement("EventType", std::to_string(eventType).c_str(), end);
  std::string body;
  request.toString(body);

  std::string reply;
  const bool sent = sendRequest("UploadEnd", body, reply, httpCode, SOAP_END_TIMEOUT_SECONDS, false);
  cf::SoapAdapter soap(SOAP_PREFIX);
  const ReplyReturnMap map = soapReturnMap(soap, sent, httpCode, reply, UPLOAD_END_FUNCTION);
  if (map.status != ReplyReturnMap::FOUND) return false;
  // Only for the record: the server has the file once it answered with the map.
  if (!readReturnText(map, "uploadCode", "Reply to UploadLogEnd")) QLOG_ERROR("Return uploadCode not found");
  return true;
}

// --- JSON sequence ------------------------------------------------------------

bool QvpServerClient::uploadStart2(const std::string& alternativeLogUrl, const std::string& machineName,
                                   std::string& uploadId, long& httpCode) {
  uploadId.clear();
  httpCode = 0;
  SetupJsonRequestParameters endpoint(alternativeLogUrl, "UploadStart", *this);
  if (!endpoint.shouldMakeJsonRequest()) return false;

  Json::Value request(Json::objectValue);
  request["LocalTime"] = localTimeText();
  request["machine_name"] = machineName;
  std::string reply;
  if (!sendRequest("JsonUploadStart", compactJson(request), reply, httpCode, START_TIMEOUT_SECONDS, true)) {
    return false;
  }

  Json::Value parsed;
  if (isSuccessStatus(httpCode) && acceptedByServer(reply, "JsonUploadStart", "NOTOK", parsed)) {
    std::string id;
    try {
      id = parsed.get("uploadId", "").asString();
    } catch (const std::exception& error) {
      QLOG_ERROR("invalid string value for uploadId, %s", error.what());
    }
    if (!id.empty()) {
      uploadId = id;
      return true;
    }
  }
  QLOG_ERROR("JsonUploadStart error from server: '%s'", reply.c_str());
  return false;
}

bool QvpServerClient::uploadFilePart2(const std::string& alternativeLogUrl, const UploadFileStream& stream,
                                      const std::string& uploadId, long& httpCode) {
  httpCode = 0;
  SetupJsonRequestParameters endpoint(alternativeLogUrl, "UploadPutPacket", *this);
  if (!endpoint.shouldMakeJsonRequest()) return false;

  std::string reply;
  // The id is the server's text: it may only ever name one path segment.
  const std::string idSegment = encodedSegment(curl_, uploadId);
  if (!sendUpload("UploadPutPacket", "", reply, httpCode, &stream, idSegment.c_str())) return false;
  if (!isSuccessStatus(httpCode)) return false;
  Json::Value parsed;
  if (acceptedByServer(reply, "UploadPutPacket", "NOTOK", parsed)) return true;
  QLOG_ERROR("JsonUploadLogPutPacket error from server: '%s'", reply.c_str());
  return false;
}

bool QvpServerClient::uploadEnd2(const std::string& alternativeLogUrl, const std::string& uploadId,
                                 const std::string& fileName, long& httpCode, const char* logId, EventType eventType) {
  httpCode = 0;
  SetupJsonRequestParameters endpoint(alternativeLogUrl, "UploadEnd", *this);
  if (!endpoint.shouldMakeJsonRequest()) return false;

  Json::Value request(Json::objectValue);
  request["EventType"] = eventType;
  request["Filename"] = fileName;
  request["LogId"] = logId != nullptr ? logId : "";
  request["uploadId"] = uploadId;
  std::string reply;
  if (!sendRequest("JsonUploadEnd", compactJson(request), reply, httpCode, JSON_END_TIMEOUT_SECONDS, true)) {
    return false;
  }
  Json::Value parsed;
  if (isSuccessStatus(httpCode) && acceptedByServer(reply, "JsonUploadEnd", "0", parsed)) return true;
  QLOG_ERROR("JsonUploadEnd error from server: '%s'", reply.c_str());
  return false;
}

// --- FTP(S) -------------------------------------------------------------------

unsigned QvpServerClient::remoteServerFileUpload(const std::string& localPath, const FtpInfo& ftp,
                                                 std::string& remoteUrl) {
  const std::string base = ftp.url.empty() || ftp.url.back() == '/' ? ftp.url : ftp.url + "/";
  remoteUrl = base + ftp.fileName;
  if (ftp.url.empty()) return FTP_OTHER_ERROR;

  struct stat status;
  if (stat(localPath.c_str(), &status) != 0) {
    const int error = errno;
    QLOG_ERROR("File stat error. %s,%d,%s", localPath.c_str(), error, strerror(error));
    return FTP_OTHER_ERROR;
  }
  std::unique_ptr<FILE, FileCloser> file(fopen(localPath.c_str(), "rb"));
  if (!file) {
    const int error = errno;
    QLOG_ERROR("File open error. %s,%d,%s", localPath.c_str(), error, strerror(error));
    return FTP_OTHER_ERROR;
  }
  std::unique_ptr<CURL, EasyHandleCleaner> curl(curl_easy_init());
  if (!curl) {
    QLOG_DEBUG("curl_easy_init() failed");
    return FTP_OTHER_ERROR;
  }

  const bool secure = ftp.protocol == 1;
  const std::string transferUrl = base + encodedRemotePath(curl.get(), ftp.fileName);
  curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, read_callback);
  curl_easy_setopt(curl.get(), CURLOPT_READDATA, file.get());
  curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
  if (secure) curl_easy_setopt(curl.get(), CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
  curl_easy_setopt(curl.get(), CURLOPT_URL, transferUrl.c_str());
  // The address is a server setting: only an FTP(S) server may take the copy,
  // never a local file or a web server, and nothing may send it elsewhere.
  restrictProtocols(curl.get(), "ftp,ftps");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  if (secure) {
    curl_easy_setopt(curl.get(), CURLOPT_PORT, static_cast<long>(ftp.port));
    curl_easy_setopt(curl.get(), CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  }
  curl_easy_setopt(curl.get(), CURLOPT_USERPWD, ftp.credentials.c_str());
  // The secure variant never falls back to clear text; otherwise TLS is used
  // whenever the server offers it. Either way a TLS peer must prove who it is.
  curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, static_cast<long>(secure ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  applyPeerVerification(curl.get(), options_ != nullptr ? caFileSetting(*options_) : "");
  // The route is the configured server's alone: no proxy from the environment.
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, FTP_CONNECT_TIMEOUT_SECONDS);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(status.st_size));
  FtpProgress progress;
  progress.curl = curl.get();
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, xferinfo);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(curl.get());
  if (code != CURLE_OK && !reportBoundedFailure(curl.get(), code, nullptr)) {
    QLOG_DEBUG("Curl_easy_perform() failed: %s (%d)", curl_easy_strerror(code), code);
  }
  return ftpResultOf(code);
}

}  // namespace qvp
