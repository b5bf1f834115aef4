#include "models/support/origin.h"
#include "models/support/support.h"

#include <gtest/gtest.h>

namespace {

using support::Origin;
using support::Rest;

TEST(Origin, OnlyAWholeAddressHasAnOrigin) {
  struct Case {
    std::string_view text;
    Rest rest;
    std::optional<Origin> origin;
  } cases[] = {
      {"http://127.0.0.1", Rest::None, Origin{"http", "127.0.0.1", 80}},
      {"HTTP://Station.Local:8080", Rest::None, Origin{"http", "station.local", 8080}},
      {"https://erp.example/ws", Rest::Path, Origin{"https", "erp.example", 443}},
      {"http://127.0.0.1:80/?a#b", Rest::Path, Origin{"http", "127.0.0.1", 80}},
      {"http://[::1]:8080/", Rest::Path, Origin{"http", "[::1]", 8080}},
      // Look-alikes of the station's own address are other hosts, not it.
      {"http://127.0.0.1.attacker.example", Rest::None, Origin{"http", "127.0.0.1.attacker.example", 80}},
      {"http://127.0.0.1x/", Rest::Path, Origin{"http", "127.0.0.1x", 80}},
      // Anything that is not scheme://host[:port] with nothing left over.
      {"http://127.0.0.1/", Rest::None, std::nullopt},
      {"http://127.0.0.1:", Rest::None, std::nullopt},
      {"http://127.0.0.1:0", Rest::None, std::nullopt},
      {"http://127.0.0.1:65536", Rest::None, std::nullopt},
      {"http://127.0.0.1:80x", Rest::None, std::nullopt},
      {"http://user@127.0.0.1/", Rest::Path, std::nullopt},
      {"http://127.0.0.1 .evil/", Rest::Path, std::nullopt},
      {"http://127.0.0.1\\@evil/", Rest::Path, std::nullopt},
      {"ftp://127.0.0.1", Rest::None, std::nullopt},
      {"null", Rest::None, std::nullopt},
      {"http://", Rest::None, std::nullopt},
      {"//127.0.0.1/", Rest::Path, std::nullopt},
      {"http://[::1/", Rest::Path, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(support::ParseOrigin(c.text, c.rest), c.origin);
  }
  EXPECT_EQ(support::ParseOrigin("http://u:p@erp.example:81/ws", Rest::Path, true),
            (Origin{"http", "erp.example", 81}));
  EXPECT_EQ(support::HostOrigin("127.0.0.1"), (Origin{"http", "127.0.0.1", 80}));
  EXPECT_EQ(support::HostOrigin("127.0.0.1:8080"), (Origin{"http", "127.0.0.1", 8080}));
  EXPECT_EQ(support::HostOrigin("127.0.0.1/x"), std::nullopt);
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
