#include "src/dlp/cap/OutlookWhitelist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/dlp/cap/ScannerPolicy.h"
#include "support/TempRoot.h"

namespace {

using cf::OutlookWhitelist;
using cf::ScannerPolicy;

ScannerPolicy policyWithWhiteList(const std::vector<std::string>& entries) {
  ScannerPolicy policy("Mail");
  policy.setRecipientsWhiteList(entries);
  return policy;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One recipient after the sender against the entries of one white list.
TEST(OutlookWhitelist, EntryMatchesTheEndOfTheAddressAtABoundary) {
  struct Case {
    const char* entry;
    const char* recipient;
    bool whiteListed;
  } cases[] = {
      {"example.com", "bob@example.com", true},
      {"example.com", "bob@mail.example.com", true},
      {"example.com", "bob@a.b.example.com", true},
      {"Example.COM", "BOB@Mail.Example.Com", true},
      {"bob@example.com", "bob@example.com", true},
      {"example.com", "example.com", true},  // the whole recipient
      {"example.com", "example.com@other.io", false},
      {"example.com", "bob@example.com.other.io", false},
      // The entry elsewhere in the address, with '@' or '.' where the domain
      // would end: still not at the end of the address.
      {"example.com", "bob@example.com.evil.io", false},
      {"example.com", "example.com@mail.others", false},
      {"example.com", "bob@notexample.com", false},
      {"example.com", "bob@mail-example.com", false},
      {"example.com", "mail.example.com", false},  // a sub-domain, but no address at it
      {"bob@example.com", "alice.bob@example.com", false},
      {"bob@example.com", "jimbob@example.com", false},
      {"bob@example.com", "bob@mail.example.com", false},
      {"mail.example.com", "bob@example.com", false},  // an entry longer than the recipient's domain
      {"example.com", "bob@example.com ", false},      // spaces are not trimmed
      {"example.com", "Bob Smith <BOB@MAIL.EXAMPLE.COM>", true},
      {"example.com", "\"Smith, Bob\" <bob@example.com>", true},
      {"example.com", "Bob <bob@other.io> example.com", false},
      // A directory-style address matches an entry found anywhere in it.
      {"exchangelabs", "/o=ExchangeLabs/ou=Exchange/cn=Recipients/cn=bob", true},
      {"recipients", "/O=ExchangeLabs/ou=Exchange/cn=Recipients/cn=bob", true},
      {"other", "/o=ExchangeLabs/ou=Exchange/cn=Recipients/cn=bob", false},
      {"a.b", "/o=a.b/cn=x", true},       // 11 characters
      {"a.b", "/o=a.b/cn=", false},       // 10 characters: not directory style
  };
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    ScannerPolicy policy = policyWithWhiteList({c.entry});
    const std::string recipients = std::string("sender@corp.io;") + c.recipient;
    EXPECT_EQ(c.whiteListed, OutlookWhitelist::recipientsAreWhiteListed(recipients, &policy))
        << "entry '" << c.entry << "', recipient '" << c.recipient << "'";
  }
}

TEST(OutlookWhitelist, EveryRecipientMustMatchSomeEntry) {
  struct Case {
    const char* recipients;
    bool whiteListed;
  } cases[] = {
      {"sender@corp.io;ann@example.com;bob@partner.org", true},
      {"sender@corp.io;ann@example.com;bob@partner.org;carl@mail.partner.org", true},
      {"sender@corp.io;ann@example.com;bob@elsewhere.net", false},
      {"sender@corp.io;bob@elsewhere.net;ann@example.com", false},
      {"sender@corp.io;;ann@example.com", false},  // the empty element matches nothing
      {"sender@elsewhere.net;ann@example.com", true},  // the sender is never compared
  };
  ScannerPolicy policy = policyWithWhiteList({"example.com", "partner.org"});
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    EXPECT_EQ(c.whiteListed, OutlookWhitelist::recipientsAreWhiteListed(c.recipients, &policy)) << c.recipients;
  }
}

TEST(OutlookWhitelist, ListsWithoutRecipientsAreNotWhiteListed) {
  struct Case {
    const char* recipients;
    bool loggedUnavailable;
  } cases[] = {
      {"", false},
      {"sender@example.com", true},
      {"sender@corp.io;bob@example.com;", true},
      {";", true},
  };
  ScannerPolicy policy = policyWithWhiteList({"example.com"});
  for (const Case& c : cases) {
    qvp_test::TempRoot root;
    root.enableLog();
    EXPECT_FALSE(OutlookWhitelist::recipientsAreWhiteListed(c.recipients, &policy)) << c.recipients;
    const std::string log = root.logText();
    EXPECT_EQ(c.loggedUnavailable,
              log.find("DEBUG  Probably recipients list is not available, skipping whitelist check [") !=
                  std::string::npos)
        << "'" << c.recipients << "': " << log;
    EXPECT_EQ(std::string::npos, log.find("whiteListed")) << "no recipient is compared";
  }
}

TEST(OutlookWhitelist, EmptyWhiteListOrNoPolicyIsNotWhiteListed) {
  qvp_test::TempRoot root;
  root.enableLog();
  ScannerPolicy empty = policyWithWhiteList({});
  EXPECT_FALSE(OutlookWhitelist::recipientsAreWhiteListed("sender@corp.io;bob@example.com", &empty));
  EXPECT_NE(std::string::npos, root.logText().find("DEBUG  No items found in the recipients whitelist ["));
  EXPECT_FALSE(OutlookWhitelist::recipientsAreWhiteListed("sender@corp.io;bob@example.com", nullptr));
}

TEST(OutlookWhitelist, LogsEachEntryTriedOnTheFailingRecipient) {
  qvp_test::TempRoot root;
  root.enableLog();
  ScannerPolicy policy = policyWithWhiteList({"example.com", "partner.org"});
  EXPECT_FALSE(
      OutlookWhitelist::recipientsAreWhiteListed("sender@corp.io;ann@example.com;Bob <BOB@Other.NET>", &policy));
  const std::string log = root.logText();
  EXPECT_NE(std::string::npos, log.find("DEBUG  There are items in the recipients whitelist ["));
  EXPECT_NE(std::string::npos, log.find("DEBUG  The sender is sender@corp.io ["));
  EXPECT_NE(std::string::npos, log.find("DEBUG  recipient is ann@example.com ["));
  EXPECT_NE(std::string::npos, log.find("DEBUG  Address moc.elpmaxe@nna is whiteListed ["));
  EXPECT_NE(std::string::npos, log.find("DEBUG  recipient is Bob <BOB@Other.NET> ["));
  EXPECT_EQ(2u, occurrences(log, "DEBUG  Address ten.rehto@bob is not whiteListed ["))
      << "one line per entry tried\n" << log;
  EXPECT_EQ(0u, occurrences(log, "Address ten.rehto@bob is whiteListed"));
}

TEST(OutlookWhitelist, StopsAtTheFirstRecipientThatIsNotWhiteListed) {
  qvp_test::TempRoot root;
  root.enableLog();
  ScannerPolicy policy = policyWithWhiteList({"example.com"});
  EXPECT_FALSE(OutlookWhitelist::recipientsAreWhiteListed("s@corp.io;x@other.io;ann@example.com", &policy));
  EXPECT_EQ(std::string::npos, root.logText().find("recipient is ann@example.com"));
}

}  // namespace
