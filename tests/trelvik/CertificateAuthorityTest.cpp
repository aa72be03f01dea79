#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "support/TempRoot.h"
#include "trelvik/CertificateAuthority.h"
#include "trelvik/TrelvikTestSupport.h"

namespace {

using trelvik_test::modeOf;
using trelvik_test::openssl;

const long DAY = 86400;

struct Authority {
  std::string cert;
  std::string key;
};

Authority pathsIn(const qvp_test::TempRoot& root, const std::string& name = "ca") {
  return {root.path("/" + name + ".pem"), root.path("/" + name + ".key")};
}

bool generate(const Authority& authority, int days = 1095, int bits = 1024, long long serial = rizeze::RANDOM_SERIAL,
              const char* passPhrase = rizeze::KEY_PASS_PHRASE) {
  return rizeze::generate_ca_cert(rizeze::authorityDistinguishedName("Drelvane RizEZE"), authority.key.c_str(),
                                  authority.cert.c_str(), passPhrase, serial, days, bits);
}

std::string certificateText(const std::string& path) {
  return openssl({"x509", "-in", path, "-noout", "-text"}).output;
}

TEST(CertificateAuthority, IsASelfSignedRootWithExponent257) {
  qvp_test::TempRoot root;
  const Authority authority = pathsIn(root);
  ASSERT_TRUE(generate(authority, 1095, 2048));
  const std::string text = certificateText(authority.cert);
  EXPECT_NE(text.find("Version: 3 (0x2)"), std::string::npos) << text;
  EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << text;
  EXPECT_NE(text.find("Exponent: 257 (0x101)"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: sha256WithRSAEncryption"), std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Basic Constraints: critical\n                CA:TRUE"), std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign"), std::string::npos)
      << text;
  EXPECT_NE(text.find("X509v3 Subject Key Identifier"), std::string::npos) << text;
  EXPECT_NE(text.find("X509v3 Authority Key Identifier"), std::string::npos) << text;
  EXPECT_LT(text.find("Basic Constraints"), text.find("Key Usage")) << text;
  EXPECT_LT(text.find("Key Usage"), text.find("Subject Key Identifier")) << text;

  const std::string subject =
      openssl({"x509", "-in", authority.cert, "-noout", "-subject", "-issuer", "-nameopt", "compat"}).output;
  char host[64] = {};
  gethostname(host, sizeof(host) - 1);
  const std::string name = "C=NO/ST=Vestland/L=Bergen/O=Varnholt/OU=Drelvane/CN=" + std::string(host) +
                           (host[0] != '\0' ? " - " : "") + "Drelvane RizEZE";
  EXPECT_EQ(subject, "subject=/" + name + "\nissuer=/" + name + "\n");
}

TEST(CertificateAuthority, IsValidFromADayAgoForTheGivenDays) {
  qvp_test::TempRoot root;
  const Authority authority = pathsIn(root);
  const time_t before = time(nullptr);
  ASSERT_TRUE(generate(authority, 10));
  const time_t after = time(nullptr);
  const std::string dates =
      openssl({"x509", "-in", authority.cert, "-noout", "-startdate", "-enddate", "-dateopt", "iso_8601"}).output;
  // "notBefore=2026-12-15 07:30:00Z\nnotAfter=..."
  auto parse = [&](const char* field) {
    const size_t at = dates.find(field);
    tm parts{};
    if (at == std::string::npos ||
        strptime(dates.c_str() + at + strlen(field), "%Y-%m-%d %H:%M:%S", &parts) == nullptr) {
      return static_cast<time_t>(-1);
    }
    return timegm(&parts);
  };
  const time_t notBefore = parse("notBefore=");
  const time_t notAfter = parse("notAfter=");
  EXPECT_GE(notBefore, before - DAY) << dates;
  EXPECT_LE(notBefore, after - DAY) << dates;
  EXPECT_GE(notAfter, before + 10 * DAY) << dates;
  EXPECT_LE(notAfter, after + 10 * DAY) << dates;
}

TEST(CertificateAuthority, WritesAnEncryptedOwnerOnlyKeyAndAReadableCertificate) {
  qvp_test::TempRoot root;
  const Authority authority = pathsIn(root);
  ASSERT_TRUE(generate(authority));
  EXPECT_EQ(modeOf(authority.key), 0600u);
  EXPECT_EQ(modeOf(authority.cert), 0644u);
  const std::string key = root.readFile("/ca.key");
  EXPECT_EQ(key.rfind("-----BEGIN ENCRYPTED PRIVATE KEY-----\n", 0), 0u) << key;
  EXPECT_NE(openssl({"pkey", "-in", authority.key, "-passin", "pass:2705", "-noout"}).exitCode, -1);
  EXPECT_EQ(openssl({"pkey", "-in", authority.key, "-passin", "pass:2705", "-noout"}).exitCode, 0);
  EXPECT_NE(openssl({"pkey", "-in", authority.key, "-passin", "pass:2706", "-noout"}).exitCode, 0);
  const std::string parameters = openssl({"asn1parse", "-in", authority.key}).output;
  EXPECT_NE(parameters.find("aes-256-cbc"), std::string::npos) << parameters;
  // The key belongs to the certificate.
  const std::string fromKey = openssl({"pkey", "-in", authority.key, "-passin", "pass:2705", "-pubout"}).output;
  const std::string fromCertificate = openssl({"x509", "-in", authority.cert, "-noout", "-pubkey"}).output;
  EXPECT_EQ(fromKey, fromCertificate);
}

TEST(CertificateAuthority, SignsServerCertificatesThatStrictVerificationAccepts) {
  qvp_test::TempRoot root;
  const Authority authority = pathsIn(root);
  ASSERT_TRUE(generate(authority, 1095, 2048));
  root.writeFile("/server.ext",
                 "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                 "extendedKeyUsage=serverAuth\nsubjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid\n"
                 "subjectAltName=DNS:mail.example.test\n");
  ASSERT_EQ(openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", root.path("/server.key"), "-subj",
                     "/CN=mail.example.test", "-out", root.path("/server.csr")})
                .exitCode,
            0);
  ASSERT_EQ(openssl({"x509", "-req", "-in", root.path("/server.csr"), "-CA", authority.cert, "-CAkey", authority.key,
                     "-passin", "pass:2705", "-set_serial", "7", "-days", "30", "-sha256", "-extfile",
                     root.path("/server.ext"), "-out", root.path("/server.pem")})
                .exitCode,
            0);
  const qvp_test::RunResult verified =
      openssl({"verify", "-x509_strict", "-CAfile", authority.cert, root.path("/server.pem")});
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  EXPECT_EQ(verified.output, root.path("/server.pem") + ": OK\n");
}

TEST(CertificateAuthority, DrawsAPositiveRandomSerialOrTakesTheGivenOne) {
  qvp_test::TempRoot root;
  const Authority first = pathsIn(root, "first");
  const Authority second = pathsIn(root, "second");
  const Authority given = pathsIn(root, "given");
  ASSERT_TRUE(generate(first));
  ASSERT_TRUE(generate(second));
  ASSERT_TRUE(generate(given, 30, 1024, 0x1234abcd));
  auto serial = [](const Authority& authority) {
    std::string text = openssl({"x509", "-in", authority.cert, "-noout", "-serial"}).output;
    return text.substr(text.find('=') + 1, text.find('\n') - text.find('=') - 1);
  };
  EXPECT_EQ(serial(given), "1234ABCD");
  for (const std::string& drawn : {serial(first), serial(second)}) {
    ASSERT_FALSE(drawn.empty());
    EXPECT_LE(drawn.size(), 16u) << drawn;
    // DER keeps a positive integer positive: no leading byte of 0x80 or more.
    if (drawn.size() == 16) {
      EXPECT_LT(std::stoi(drawn.substr(0, 1), nullptr, 16), 8) << drawn;
    }
    EXPECT_NE(drawn.find_first_not_of('0'), std::string::npos) << drawn;
  }
  EXPECT_NE(serial(first), serial(second));
  const std::string text = certificateText(first.cert);
  EXPECT_EQ(text.find("(Negative)"), std::string::npos) << text;
}

TEST(CertificateAuthority, RefusesDaysAndSizesOutOfRange) {
  struct Case {
    int days;
    int bits;
    bool accepted;
  };
  const Case cases[] = {{0, 1024, false},     {1, 1024, true},   {14610, 1024, true},
                        {14611, 1024, false}, {-5, 1024, false}, {30, 1023, false},
                        {30, 4097, false},    {30, 4096, true},  {30, 512, false}};
  for (const Case& test : cases) {
    qvp_test::TempRoot root;
    const Authority authority = pathsIn(root);
    EXPECT_EQ(generate(authority, test.days, test.bits), test.accepted) << test.days << " days, " << test.bits;
    EXPECT_EQ(root.exists("/ca.pem"), test.accepted) << test.days << " days, " << test.bits;
    EXPECT_EQ(root.exists("/ca.key"), test.accepted) << test.days << " days, " << test.bits;
  }
  qvp_test::TempRoot root;
  const Authority authority = pathsIn(root);
  EXPECT_FALSE(rizeze::generate_ca_cert(rizeze::authorityDistinguishedName("x"), nullptr, authority.cert.c_str(),
                                        "2705", -1, 30, 1024));
  EXPECT_FALSE(rizeze::generate_ca_cert(rizeze::authorityDistinguishedName("x"), authority.key.c_str(), nullptr, "2705",
                                        -1, 30, 1024));
  EXPECT_FALSE(root.exists("/ca.key"));
}

TEST(CertificateAuthority, LeavesNoKeyWhenTheCertificateCannotBeWritten) {
  qvp_test::TempRoot root;
  const std::string key = root.path("/ca.key");
  const std::string cert = root.path("/missing-folder/ca.pem");
  EXPECT_FALSE(rizeze::generate_ca_cert(rizeze::authorityDistinguishedName("x"), key.c_str(), cert.c_str(), "2705", -1,
                                        30, 1024));
  EXPECT_FALSE(root.exists("/ca.key"));
}

TEST(CertificateAuthority, ReplacesALinkRatherThanWritingThroughIt) {
  qvp_test::TempRoot root;
  root.writeFile("/elsewhere/victim", "keep");
  const Authority authority = pathsIn(root);
  ASSERT_EQ(symlink(root.path("/elsewhere/victim").c_str(), authority.key.c_str()), 0);
  ASSERT_TRUE(generate(authority));
  EXPECT_EQ(root.readFile("/elsewhere/victim"), "keep");
  struct stat status;
  ASSERT_EQ(lstat(authority.key.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
}

TEST(CertificateAuthority, IsNamedToTheKeychainByItsSha1Hash) {
  qvp_test::TempRoot root;
  const Authority authority = pathsIn(root);
  ASSERT_TRUE(generate(authority));
  std::string expected;
  const std::string fingerprint = openssl({"x509", "-in", authority.cert, "-noout", "-fingerprint", "-sha1"}).output;
  for (size_t index = fingerprint.find('=') + 1; index < fingerprint.size(); ++index) {
    if (fingerprint[index] != ':' && fingerprint[index] != '\n') expected += fingerprint[index];
  }
  EXPECT_EQ(expected.size(), 40u) << fingerprint;
  EXPECT_EQ(rizeze::certificateKeychainHash(authority.cert), expected);
  // A key is no certificate, and a missing file has no hash.
  EXPECT_EQ(rizeze::certificateKeychainHash(authority.key), "");
  EXPECT_EQ(rizeze::certificateKeychainHash(root.path("/missing.pem")), "");
}

TEST(DistinguishedName, LeavesOutMissingPairsAndBuildsTheCommonName) {
  const rizeze::DistinguishedName given("NO", nullptr, "Bergen", "Varnholt", nullptr, "Given", "ignored");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"C", "NO"}, {"L", "Bergen"}, {"O", "Varnholt"}, {"CN", "Given"}};
  EXPECT_EQ(given.pairs(), expected);
  const rizeze::DistinguishedName emptyCommon(nullptr, nullptr, nullptr, nullptr, nullptr, "", "ignored");
  EXPECT_TRUE(emptyCommon.pairs().empty());
}

TEST(DistinguishedName, CommonNameIsTheAuthorityAloneWithoutAHostName) {
  // A private host name, in a child of its own.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWUTS) != 0) _exit(77);
    if (sethostname("", 0) != 0) _exit(78);
    const rizeze::DistinguishedName name(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Drelvane RizEZE");
    const bool right =
        name.pairs().size() == 1 && name.pairs()[0].first == "CN" && name.pairs()[0].second == "Drelvane RizEZE";
    if (sethostname("host-a", 6) != 0) _exit(78);
    const rizeze::DistinguishedName named(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Drelvane RizEZE");
    const bool withHost = named.pairs().size() == 1 && named.pairs()[0].second == "host-a - Drelvane RizEZE";
    _exit(right && withHost ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78) GTEST_SKIP() << "no private host name here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(AuthorityReuse, KeepsOnlyASoundAuthorityWithMoreThanThirtyDaysLeft) {
  qvp_test::TempRoot root;
  const Authority fresh = pathsIn(root, "fresh");
  const Authority soon = pathsIn(root, "soon");
  const Authority enough = pathsIn(root, "enough");
  const Authority other = pathsIn(root, "other");
  const Authority plainKey = pathsIn(root, "plain");
  ASSERT_TRUE(generate(fresh));
  ASSERT_TRUE(generate(soon, 30));
  ASSERT_TRUE(generate(enough, 32));
  ASSERT_TRUE(generate(other));
  ASSERT_TRUE(generate(plainKey, 1095, 1024, rizeze::RANDOM_SERIAL, "other phrase"));
  const time_t now = time(nullptr);
  struct Case {
    const char* what;
    std::string cert;
    std::string key;
    time_t at;
    bool reusable;
  };
  const Case cases[] = {
      {"fresh", fresh.cert, fresh.key, now, true},
      {"32 days left", enough.cert, enough.key, now, true},
      {"30 days left", soon.cert, soon.key, now, false},
      {"fresh, seen 1066 days later", fresh.cert, fresh.key, now + 1066 * DAY, false},
      {"fresh, seen 1063 days later", fresh.cert, fresh.key, now + 1063 * DAY, true},
      {"not yet valid", fresh.cert, fresh.key, now - 2 * DAY, false},
      {"another authority's key", fresh.cert, other.key, now, false},
      {"a key under another phrase", plainKey.cert, plainKey.key, now, false},
      {"no certificate", root.path("/none.pem"), fresh.key, now, false},
      {"no key", fresh.cert, root.path("/none.key"), now, false},
      {"key in place of the certificate", fresh.key, fresh.key, now, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(rizeze::authorityFilesAreReusable(test.cert, test.key, test.at), test.reusable) << test.what;
  }
  EXPECT_FALSE(rizeze::isReusableAuthority("garbage", "garbage", "2705", now));
  EXPECT_FALSE(rizeze::isReusableAuthority("", "", nullptr, now));
}

}  // namespace
