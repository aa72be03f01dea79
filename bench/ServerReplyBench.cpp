// The memory a large device-rights reply takes while its rules are read: a Ping
// reply of 100,000 rules with every field (about 50 MB), read as one parsed
// document and then by the map reader (/0, how replies were read), or by the
// server reply that reads its rights array a slice at a time (/1). Counters:
// the peak resident size past what the process held with the reply's text
// (peak_growth_mib), what stays resident once the rules and the reply are gone
// (kept_mib, beside what the process held before the reply came), and the rules
// read. Run each argument alone
// (--benchmark_filter=BM_RightsReplyMemory/0$): the peak is the process's.

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <string>
#include <utility>
#include <vector>

#include "bench/PeakResident.h"
#include "src/base/rights/RightItem.h"
#include "src/base/server/ServerReply.h"
#include "src/base/server/ServerReplyMaps.h"
#include "src/dlp/cap/SoapAdapter.h"

namespace {

constexpr size_t RULES = 100000;

std::string item(const std::string& key, const std::string& value) {
  return "<item><key>" + key + "</key><value>" + value + "</value></item>";
}

const std::string& rightsReply() {
  static const std::string reply = [] {
    std::string rules;
    for (size_t i = 0; i < RULES; ++i) {
      rules += "<item>" + item("devicetypeid", "1") + item("devicevid", "0781") +
               item("devicepid", std::to_string(0x1000 + i % 50000)) + item("devicesn", "SN" + std::to_string(i)) +
               item("rightid", std::to_string(i % 3)) + item("usewhitelist", "0") +
               item("sid", "S-1-5-21-3623811015-3361044348-30300820-" + std::to_string(1000 + i % 100)) +
               item("is_class", "0") + item("kind", "0") + item("policyid", std::to_string(i % 40)) + "</item>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\" xmlns:ns1=\"urn:qvp\">"
           "<SOAP-ENV:Body><ns1:PingResponse><return>" +
           item("RightsResponse", rules) + item("RightsHash", "0123456789abcdef") +
           "</return></ns1:PingResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  }();
  return reply;
}

// As the Ping handed it over before: the whole text parsed at once (straight by
// TinyXML, as before the shape limits, which now refuse a document this large),
// while the reply text stays.
size_t readWhole(std::string reply) {
  reply.append(4, '\0');
  TiXmlDocument document;
  document.Parse(reply.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  if (document.Error()) return 0;
  TiXmlElement* root = document.RootElement();
  TiXmlElement* body = root != nullptr ? root->FirstChildElement() : nullptr;
  TiXmlElement* response = body != nullptr ? body->FirstChildElement("ns1:PingResponse") : nullptr;
  TiXmlElement* returned = response != nullptr ? response->FirstChildElement("return") : nullptr;
  cf::soap_map::Reader reader;
  const cf::soap_map::Entries map = reader.map(returned, "the return map");
  std::vector<qvp::RightItem> rules;
  qvp::getMapItemRights(reader, map, "RightsResponse", rules);
  return reader.whole() ? rules.size() : 0;
}

// As the Ping hands it over now: the text moved into the parse.
size_t readApart(std::string reply) {
  qvp::ServerReply parsed;
  if (!parsed.parse(std::move(reply), "Ping")) return 0;
  std::vector<qvp::RightItem> rules;
  std::string damage;
  parsed.rights(rules, damage);
  return damage.empty() ? rules.size() : 0;
}

void BM_RightsReplyMemory(benchmark::State& state) {
  const std::string& reply = rightsReply();
  const bool apart = state.range(0) == 1;
  size_t rules = 0;
  const double idle = qvp_bench::residentMiB();
  // The received text, as the transfer leaves it: part of what was there before.
  std::string received = reply;
  const double before = qvp_bench::residentMiB();
  qvp_bench::resetPeakResident();
  for (auto _ : state) rules = apart ? readApart(std::move(received)) : readWhole(std::move(received));
  state.counters["reply_mib"] = static_cast<double>(reply.size()) / (1 << 20);
  state.counters["peak_growth_mib"] = qvp_bench::peakResidentSinceResetMiB() - before;
  state.counters["kept_mib"] = qvp_bench::residentMiB() - idle;
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_RightsReplyMemory)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
