#include "support/CupsPeer.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "support/Fixture.h"
#include "support/HttpsPeer.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace qvp_test {

namespace {

const char CUPSD[] = "/usr/sbin/cupsd";
const char LPADMIN[] = "/usr/sbin/lpadmin";
const char CUPSREJECT[] = "/usr/sbin/cupsreject";
const char CUPSACCEPT[] = "/usr/sbin/cupsaccept";
const char LPSTAT[] = "/usr/bin/lpstat";
const char LPOPTIONS[] = "/usr/bin/lpoptions";
// Device URI schemes that the tests' queues use; a queue's scheme needs a backend.
const char* const BACKEND_SCHEMES[] = {"usb", "parallel", "ipp", "ipps", "socket", "dnssd", "lpd"};

void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  chmod(path.c_str(), mode);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool answers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The scheduler refuses to run its children as root; run by root it uses "lp".
std::string runAsLines() {
  if (geteuid() == 0) return "User lp\nGroup lp\n";
  const passwd* user = getpwuid(geteuid());
  const group* userGroup = getgrgid(getegid());
  std::string lines;
  if (user != nullptr) lines += std::string("User ") + user->pw_name + "\n";
  if (userGroup != nullptr) lines += std::string("Group ") + userGroup->gr_name + "\n";
  return lines;
}

}  // namespace

CupsPeer::CupsPeer() {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qvp-cups-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    failure_ = "no temporary folder for the scheduler";
    return;
  }
  folder_ = pattern;
  port_ = unusedLoopbackPort();
  if (!writeServerRoot()) {
    failure_ = "the scheduler's server root could not be written";
    return;
  }
  start();
}

CupsPeer::~CupsPeer() {
  stop();
  if (!folder_.empty()) removeTree(folder_);
}

bool CupsPeer::writeServerRoot() {
  if (port_ == 0 || access(CUPSD, X_OK) != 0) return false;
  for (const char* folder : {"/bin", "/bin/backend", "/bin/filter", "/spool", "/spool/temp", "/cache", "/state",
                             "/log", "/ppd"}) {
    makeDirectories(folder_ + folder);
  }
  // A backend is only looked at when a queue is made; nothing is ever printed.
  for (const char* scheme : BACKEND_SCHEMES) {
    writeFile(folder_ + "/bin/backend/" + scheme, "#!/bin/sh\nexit 0\n", 0755);
  }
  writeFile(folder_ + "/small-printer.ppd", readFixture(SMALL_PRINTER_PPD_FIXTURE));
  writeFile(folder_ + "/cupsd.conf",
            "LogLevel info\n"
            "Listen 127.0.0.1:" + std::to_string(port_) + "\n"
            "Browsing Off\n"
            "DefaultAuthType None\n"
            "WebInterface No\n"
            "<Location />\n"
            "  Order allow,deny\n"
            "  Allow all\n"
            "</Location>\n"
            "<Policy default>\n"
            "  <Limit All>\n"
            "    Order deny,allow\n"
            "  </Limit>\n"
            "</Policy>\n");
  writeFile(folder_ + "/cups-files.conf", runAsLines() +
                                              "FileDevice Yes\n"
                                              "ServerRoot " + folder_ + "\n"
                                              "StateDir " + folder_ + "/state\n"
                                              "ServerBin " + folder_ + "/bin\n"
                                              "CacheDir " + folder_ + "/cache\n"
                                              "DataDir /usr/share/cups\n"
                                              "RequestRoot " + folder_ + "/spool\n"
                                              "TempDir " + folder_ + "/spool/temp\n"
                                              "AccessLog " + folder_ + "/log/access_log\n"
                                              "ErrorLog " + folder_ + "/log/error_log\n"
                                              "PageLog " + folder_ + "/log/page_log\n"
                                              "Printcap " + folder_ + "/printcap\n");
  return true;
}

bool CupsPeer::start() {
  if (running()) return true;
  if (folder_.empty() || port_ == 0 || access(CUPSD, X_OK) != 0) {
    if (failure_.empty()) failure_ = std::string(CUPSD) + " is not installed";
    return false;
  }
  // The scheduler's complaints about the short policy go to its own file, not
  // into the test's output.
  process_ = std::make_unique<ChildProcess>(
      "/bin/sh", std::vector<std::string>{"-c", "exec \"$@\" 2>>\"$0\"", folder_ + "/log/stderr", CUPSD, "-f", "-c",
                                          folder_ + "/cupsd.conf", "-s", folder_ + "/cups-files.conf"});
  const int port = port_;
  if (!waitUntil([this, port] { return answers(port) || !process_->isRunning(); }, 15000) || !answers(port)) {
    failure_ = "cupsd did not start: " + readFile(folder_ + "/log/stderr") + errorLog();
    stop();
    return false;
  }
  failure_.clear();
  return true;
}

void CupsPeer::stop() {
  if (process_ == nullptr) return;
  process_->signal(SIGTERM);
  if (process_->waitForExit(10000) == -1) process_->waitForExit(1000);
  process_.reset();
}

std::string CupsPeer::server() const { return "127.0.0.1:" + std::to_string(port_); }

RunResult CupsPeer::run(const std::string& tool, const std::vector<std::string>& arguments) const {
  std::vector<std::string> command = {"-c", "exec \"$@\" 2>/dev/null", "sh", "/usr/bin/env",
                                      "CUPS_SERVER=" + server(), std::string("CUPS_USER=") + CUPS_CLIENT_USER, tool};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return runToEnd("/bin/sh", command);
}

bool CupsPeer::addPrinter(const std::string& name, const std::string& deviceUri) const {
  return run(LPADMIN, {"-p", name, "-E", "-v", deviceUri, "-P", folder_ + "/small-printer.ppd"}).exitCode == 0;
}

bool CupsPeer::addToClass(const std::string& printer, const std::string& className) const {
  return run(LPADMIN, {"-p", printer, "-c", className}).exitCode == 0 &&
         run(CUPSACCEPT, {className}).exitCode == 0;
}

bool CupsPeer::reject(const std::string& name) const { return run(CUPSREJECT, {name}).exitCode == 0; }

bool CupsPeer::remove(const std::string& name) const { return run(LPADMIN, {"-x", name}).exitCode == 0; }

std::string CupsPeer::usersAllowed(const std::string& name) const {
  std::istringstream lines(run(LPSTAT, {"-l", "-p", name}).output);
  std::string line;
  std::string users;
  bool inList = false;
  while (std::getline(lines, line)) {
    if (line.find("Users allowed:") != std::string::npos) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    // The list's entries are indented twice, the next heading once.
    if (line.rfind("\t\t", 0) != 0) break;
    users += line.substr(2) + "\n";
  }
  return users;
}

std::string CupsPeer::ppdChoices(const std::string& name, const std::string& option) const {
  std::istringstream lines(run(LPOPTIONS, {"-p", name, "-l"}).output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind(option + "/", 0) == 0) return line.substr(line.find(": ") + 2);
  }
  return "";
}

std::string CupsPeer::storedDeviceUri(const std::string& name) const {
  std::istringstream lines(readFile(folder_ + "/printers.conf"));
  std::string line;
  bool inPrinter = false;
  while (std::getline(lines, line)) {
    if (line.rfind("<Printer ", 0) == 0 || line.rfind("<DefaultPrinter ", 0) == 0) {
      inPrinter = line.substr(line.find(' ') + 1) == name + ">";
    } else if (inPrinter && line.rfind("DeviceURI ", 0) == 0) {
      return line.substr(10);
    }
  }
  return "";
}

std::string CupsPeer::errorLog() const { return readFile(folder_ + "/log/error_log"); }

}  // namespace qvp_test
