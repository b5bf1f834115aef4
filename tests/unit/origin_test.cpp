#include "base/support/origin.h"
#include "base/support/support.h"

#include <gtest/gtest.h>

using namespace apiserver;

namespace {

// An origin as text, "none" when there is none.
std::string shown(const std::optional<support::Origin>& o) {
  if (!o) return "none";
  return std::string(o->scheme) + "://" + std::string(o->host) + ":" + std::to_string(o->port);
}

// A service address has the origin of its server, whatever user part it
// carries; the stored password goes only where the origins are the same.
TEST(AddressOrigin, TheUserPartIsNoPartOfTheServer) {
  struct Case {
    std::string_view address, origin;
  } cases[] = {
      {"http://erp.example/ws", "http://erp.example:80"},
      {"https://u:p@erp.example:8443/ws?a=b@c", "https://erp.example:8443"},
      {"http://token@127.0.0.1:81", "http://127.0.0.1:81"},
      {"http://u:p@ss@erp.example/", "http://erp.example:80"},
      {"http://127.0.0.1.attacker.example/ws", "http://127.0.0.1.attacker.example:80"},
      {"http://erp.example/ws?next=http://u@evil/", "http://erp.example:80"},
      {"http://u@/ws", "none"},
      {"http://u@erp.example:0/", "none"},
      {"http://erp.example x/", "none"},
      {"erp.example/ws", "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(shown(support::AddressOrigin(c.address)), c.origin);
  }
  auto stored = support::AddressOrigin("http://u:p@erp.example/ws");
  auto other = support::AddressOrigin("HTTP://ERP.example:80/other");
  ASSERT_TRUE(stored && other);
  EXPECT_TRUE(support::SameOrigin(*stored, *other));
}

TEST(MaskedAddress, APasswordInsideAnAddressIsMasked) {
  struct Case {
    std::string_view address, shown;
  } cases[] = {
      {"http://u:secret@host/ws", "http://u:********@host/ws"},
      {"https://token@host:8443/ws?x=@", "https://********@host:8443/ws?x=@"},
      {"http://u:p@ss@host/", "http://u:********@host/"},
      {"http://host/ws?user=a@b", "http://host/ws?user=a@b"},
      {"http://host/", "http://host/"},
      {"", ""},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(support::MaskedAddress(c.address), c.shown);
  }
  std::string incoming = "http://u:********@host/ws";
  support::KeepStoredAddress(incoming, "http://u:secret@host/ws");
  EXPECT_EQ(incoming, "http://u:secret@host/ws");
  incoming = "http://u:********@other/ws";
  support::KeepStoredAddress(incoming, "http://u:secret@host/ws");
  EXPECT_EQ(incoming, "http://u:********@other/ws");
}

}  // namespace
