// Query parameters as handlers read them.

#include "http/context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace apiserver;

namespace {

TEST(ContextQuery, EachParameterDecodedWhateverItsPlace) {
  http::Context ctx;
  // Holds a repeated name, an escaped comma and semicolon, an empty value and a name without an
  // equals sign.
  ctx.query = "limit=2&order=desc&delivered=ERR%2Cnone&barcode=X%3B1&empty=&flag&limit=9";
  struct Case {
    const char* name;
    // No value means the name is absent, which differs from present but empty. Names are
    // case-sensitive, so LIMIT is not found.
    std::optional<std::string> value;
  } cases[] = {
      {"limit", "2"},  // the first of a repeated name
      {"order", "desc"}, {"delivered", "ERR,none"}, {"barcode", "X;1"},      {"empty", ""},
      {"flag", ""},      {"absent", std::nullopt},  {"LIMIT", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ctx.QueryParam(c.name), c.value) << c.name;
  ctx.query.clear();
  EXPECT_EQ(ctx.QueryParam("limit"), std::nullopt);
}

}  // namespace
