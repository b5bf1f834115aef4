// The ERP exchange: the request document, the credentials, and the exchange
// itself against a stand-in service on 127.0.0.1.

#include "base/settings/settings.h"
#include "domain/erp/post.h"
#include "domain/erp/response.h"
#include "domain/erp/senddata.h"
#include "domain/erp/soapauthdata.h"
#include "domain/erp/soaprequest.h"
#include "domain/migration/migration.h"
#include "store/db/open.h"
#include "store/db/store.h"

#include "../integration/erpserver.h"
#include "scratchdb.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>
#include <thread>

using namespace apiserver;

namespace {

using namespace std::chrono_literals;
using erp::SOAPAuthData;
using measurement::Measurement;
using ::testing::HasSubstr;
using ::testing::Not;

// Written from the document's layout rules: the declaration, the root's start
// tag over three lines, two blanks per level, one element per line, no line
// feed at the end.
constexpr std::string_view kTemplateFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<soap:Envelope
  xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"
  xmlns:m="${DEVURL}">
  <soap:Header>
    <m:AuthHeader>
      <m:Username>${USER}</m:Username>
      <m:Password>${PASS}</m:Password>
    </m:AuthHeader>
  </soap:Header>
  <soap:Body>
    <m:measure>
      <m:Width>${WIDTH}</m:Width>
      <m:Height>${HEIGHT}</m:Height>
      <m:Length>${LONG}</m:Length>
      <m:Weight>${WEIGHT}</m:Weight>
      <m:ItemType>123</m:ItemType>
      <m:itemNum>3242</m:itemNum>
      <m:DevCode>543423</m:DevCode>
      <m:Barcode>${BARCODE}</m:Barcode>
      <m:dateTime>${DATE}</m:dateTime>
      <m:Volume>${VOLUME}</m:Volume>
      <m:uniqueIndex>${ID}</m:uniqueIndex>
    </m:measure>
  </soap:Body>
</soap:Envelope>)";

// std::tm counts months from 0 and years from 1900, so day(5, 3, 2024) stores 2 and 124. The
// remaining fields, weekday included, stay zero, so the result suits code that reads just day,
// month and year.
std::tm day(int d, int m, int y) {
  std::tm t{};
  t.tm_mday = d;
  t.tm_mon = m - 1;
  t.tm_year = y - 1900;
  return t;
}

// Returns the raw text between the first start tag and the first end tag, with entities left
// escaped. The tag is given with its prefix and must carry no attributes. "<missing>" keeps an
// absent element apart from an empty one, which gives "".
std::string between(const std::string& doc, std::string_view tag) {
  std::string open = "<" + std::string(tag) + ">";
  std::string close = "</" + std::string(tag) + ">";
  auto a = doc.find(open);
  auto b = doc.find(close);
  if (a == std::string::npos || b == std::string::npos) return "<missing>";
  return doc.substr(a + open.size(), b - a - open.size());
}

// The expected text is a separate copy, so a change to the template alone shows up here. The byte
// count still objects when both copies are edited alike.
TEST(SOAPRequest, TemplateIsTheDocumentOfTheLayout) {
  EXPECT_EQ(erp::kSOAPTemplate, kTemplateFixture);
  EXPECT_EQ(erp::kSOAPTemplate.size(), 769u);
}

// Shows where each value lands: Long fills m:Length, the ID fills m:uniqueIndex, Devurl fills the
// namespace, and Volume is computed as 100 * 200 * 300 = 6000000. ItemType, itemNum and DevCode
// are fixed text of the template.
TEST(SOAPRequest, FillsEveryPlaceholder) {
  SOAPAuthData s{.Url = "http://erp/ws", .User = "operator", .Pass = "pw", .Devurl = "http://erp/ns"};
  Measurement m{.ID = 42, .Barcode = "4600000000017", .Weight = 1500, .Long = 300, .Height = 200, .Width = 100};
  std::string expected = R"(<?xml version="1.0" encoding="UTF-8"?>
<soap:Envelope
  xmlns:soap="http://schemas.xmlsoap.org/soap/envelope/"
  xmlns:m="http://erp/ns">
  <soap:Header>
    <m:AuthHeader>
      <m:Username>operator</m:Username>
      <m:Password>pw</m:Password>
    </m:AuthHeader>
  </soap:Header>
  <soap:Body>
    <m:measure>
      <m:Width>100</m:Width>
      <m:Height>200</m:Height>
      <m:Length>300</m:Length>
      <m:Weight>1500</m:Weight>
      <m:ItemType>123</m:ItemType>
      <m:itemNum>3242</m:itemNum>
      <m:DevCode>543423</m:DevCode>
      <m:Barcode>4600000000017</m:Barcode>
      <m:dateTime>05032024</m:dateTime>
      <m:Volume>6000000</m:Volume>
      <m:uniqueIndex>42</m:uniqueIndex>
    </m:measure>
  </soap:Body>
</soap:Envelope>)";
  EXPECT_EQ(erp::GenerateSoapRequest(s, m, day(5, 3, 2024)), expected);
}

// Placeholders must be filled in one pass over the template. If the values were put in one after
// another, a user named "${PASS}" would be replaced in turn by "real", and the password would show
// up in the user name. Escaping keeps a value from closing its element early, as the password
// "</m:Password><x>" would.
TEST(SOAPRequest, ValuesAreEscapedAndNeverReadAgain) {
  struct Case {
    const char* name;
    SOAPAuthData s;
    Measurement m;
    std::string_view tag;
    std::string content;
  } cases[] = {
      {"barcode with markup", {}, {.Barcode = "<a&b>"}, "m:Barcode", "&lt;a&amp;b&gt;"},
      {"quotes in the namespace", {.Devurl = R"(x" y='z)"}, {}, "", ""},
      {"a placeholder as user name", {.User = "${PASS}", .Pass = "real"}, {}, "m:Username", "${PASS}"},
      {"a placeholder as password", {.User = "u", .Pass = "${USER}"}, {}, "m:Password", "${USER}"},
      {"a placeholder as barcode", {}, {.Barcode = "${ID}"}, "m:Barcode", "${ID}"},
      {"password with markup", {.Pass = "</m:Password><x>"}, {}, "m:Password", "&lt;/m:Password&gt;&lt;x&gt;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = erp::GenerateSoapRequest(c.s, c.m, day(1, 1, 2024));
    // The namespace case has no tag because its value sits in an attribute, out of reach of
    // between. The check below the loop covers it.
    if (!c.tag.empty()) {
      EXPECT_EQ(between(doc, c.tag), c.content);
    }
  }
  std::string doc = erp::GenerateSoapRequest({.Devurl = R"(x" y='z)"}, {}, day(1, 1, 2024));
  // In an attribute the quotes matter too: unescaped, the double quote after x would end the
  // namespace value there.
  EXPECT_THAT(doc, HasSubstr(R"(xmlns:m="x&#34; y=&#39;z">)"));
}

// Day and month are padded to two digits, so 5 March 2024 reads 05032024. The volume needs 64-bit
// arithmetic: 100000 cubed is already 10^15, and 3000000 * 2000000 * 1000000 = 6 * 10^18 lies
// below the signed limit of about 9.22 * 10^18. A measurement without sizes gives 0 and not an
// empty element.
TEST(SOAPRequest, DatesAndVolumes) {
  struct Case {
    std::tm date;
    std::string dateText;
    Measurement m;
    std::string volume;
  } cases[] = {
      {day(5, 3, 2024), "05032024", {.Long = 300, .Height = 200, .Width = 100}, "6000000"},
      {day(28, 12, 2023), "28122023", {}, "0"},
      {day(1, 1, 2000), "01012000", {.Long = 100000, .Height = 100000, .Width = 100000}, "1000000000000000"},
      {day(9, 10, 2031), "09102031", {.Long = 3000000, .Height = 2000000, .Width = 1000000}, "6000000000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dateText);
    std::string doc = erp::GenerateSoapRequest({}, c.m, c.date);
    EXPECT_EQ(between(doc, "m:dateTime"), c.dateText);
    EXPECT_EQ(between(doc, "m:Volume"), c.volume);
  }
}

// Without a date argument the function takes the current day itself. The expected text is built
// from local time, since UTC can be a day off around midnight.
TEST(SOAPRequest, TodayIsTheLocalDate) {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char want[40];
  std::snprintf(want, sizeof want, "%02d%02d%d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900);
  EXPECT_EQ(between(erp::GenerateSoapRequest({}, {}), "m:dateTime"), want);
}

// The colon is encoded even when both parts are empty, which is why the last but one case is not a
// bare "Basic ". The Cyrillic case shows that the UTF-8 bytes are encoded as they are: 10 + 1 + 2
// = 13 bytes become 20 characters, padding included.
TEST(SOAPAuth, BasicAuthIsBase64OfUserColonPass) {
  struct Case {
    std::string user, pass, header;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"user", "", "Basic dXNlcjo="},
      {"", "", "Basic Og=="},
      {"админ", "п", "Basic 0LDQtNC80LjQvTrQvw=="},
  };
  for (const auto& c : cases) EXPECT_EQ(erp::BasicAuth(c.user, c.pass), c.header) << c.user;
}

// The mask has eight stars for a password of nine characters, so it does not give the length away.
// An empty password is logged as empty, which lets a reader of the log see that none is set.
TEST(SOAPAuth, PrintToLogNeverShowsThePassword) {
  struct Case {
    std::string pass, line;
  } cases[] = {{"s3cr3t-pw", "new Pass=********\n"}, {"", "new Pass=\n"}};
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    erp::PrintToLog({.Url = "http://u", .User = "usr", .Pass = c.pass, .Devurl = "http://d"});
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(" ------------------Получены новые данные-----------------\n"));
    EXPECT_THAT(log, HasSubstr(" new URL=http://u\n"));
    EXPECT_THAT(log, HasSubstr(" new User=usr\n"));
    EXPECT_THAT(log, HasSubstr(" " + c.line));
    EXPECT_THAT(log, HasSubstr(" new Devurl=http://d\n"));
    EXPECT_THAT(log, HasSubstr(" " + std::string(56, '-') + "\n"));
    // Every string contains the empty string, so this check would fail for the case without a
    // password.
    if (!c.pass.empty()) {
      EXPECT_THAT(log, Not(HasSubstr(c.pass)));
    }
  }
}

// Url, User, Pass and Devurl are copied even when empty, so an empty field in the new data clears
// the old value. ID, HttpMethod and BasicAuth keep what they had; the header is not worked out
// again here.
TEST(SOAPAuth, ReplaceDataByTakesTheFourSettingsEmptyOnesIncluded) {
  SOAPAuthData s{
      .ID = 7, .Url = "a", .HttpMethod = "POST", .User = "b", .Pass = "c", .BasicAuth = "Basic x", .Devurl = "d"};
  ::testing::internal::CaptureStderr();
  erp::ReplaceDataBy(s, {.ID = 9, .User = "new", .BasicAuth = "other"});
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(s.ID, 7u);
  EXPECT_EQ(s.HttpMethod, "POST");
  EXPECT_EQ(s.BasicAuth, "Basic x");
  EXPECT_EQ(s.Url, "");
  EXPECT_EQ(s.User, "new");
  EXPECT_EQ(s.Pass, "");
  EXPECT_EQ(s.Devurl, "");
  EXPECT_THAT(log, HasSubstr("new User=new"));
}

// Prefixes are ignored, but letter case is not: MeasureResponse is not measureResponse. An element
// that is absent leaves its field empty and the decoding still succeeds, so a caller must look at
// Status and not only at whether there is a result. Failure is kept for text that is not
// well-formed XML and for a root other than Envelope.
TEST(SOAPResponse, DecodesByLocalNames) {
  struct Case {
    const char* name;
    std::string body;
    bool ok;
    std::string status, comment;
  } cases[] = {
      {"prefixed", erpserver::SoapReply("OK", "fine"), true, "OK", "fine"},
      {"no prefixes",
       "<Envelope><Body><measureResponse><return><Status>ERR</Status></return></measureResponse></Body></Envelope>",
       true, "ERR", ""},
      {"missing return", "<s:Envelope xmlns:s='x'><s:Body/></s:Envelope>", true, "", ""},
      {"names are case-sensitive",
       "<Envelope><Body><MeasureResponse><return><Status>OK</Status></return></MeasureResponse></Body></Envelope>",
       true, "", ""},
      {"CDATA status",
       "<E:Envelope xmlns:E='e'><Body><measureResponse><return><Status><![CDATA[OK]]></Status>"
       "</return></measureResponse></Body></E:Envelope>",
       true, "OK", ""},
      {"root is not Envelope", "<html><body>Not Found</body></html>", false, "", ""},
      {"not XML", "garbage", false, "", ""},
      {"empty", "", false, "", ""},
      {"cut short", "<Envelope><Body>", false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = erp::DecodeResponse(c.body);
    ASSERT_EQ(r.has_value(), c.ok);
    // A failed result holds no value, so the fields below must not be read.
    if (!c.ok) continue;
    EXPECT_EQ(r->Body.Measure.Return.Status, c.status);
    EXPECT_EQ(r->Body.Measure.Return.Comment, c.comment);
  }
}

// A station database and settings file defaults pointing at the stand-in ERP.
class SOAPExchange : public ::testing::Test {
 protected:
  // The server is a member and so is already running here, which is why its address can go into
  // the defaults. The database starts without a stored record, so the file's values apply until a
  // test creates one.
  void SetUp() override {
    path_ = scratch::DatabasePath("soap");
    pool_ = scratch::OpenDatabase(path_);
    auto& d = erpDefaults_;
    d.MeasurementEndpoint1C = erp_.Url();
    d.User1C = "fileuser";
    d.Pass1C = "filepass";
    d.DevName = "http://file/ns";
    d.ReplyTimeout = 5;
  }
  // The pool goes first, so the file is not removed while the pool still uses it.
  void TearDown() override {
    pool_.reset();
    std::filesystem::remove(path_);
  }

  // SendData on a measured parcel; the log it wrote.
  std::string send(Measurement& m, erp::Delivery* outcome = nullptr, std::stop_token stop = {}) {
    ::testing::internal::CaptureStderr();
    // The settings as the station holds them: the stored record over the file's defaults.
    auto settings = erp::NewConnection(*pool_, erpDefaults_);
    // Has to be EXPECT: the ASSERT macros return without a value, which a function returning a
    // string does not allow. On failure the test is marked and goes on with empty settings.
    EXPECT_TRUE(settings);
    auto d =
        erp::SendData(http_, settings.value_or(erp::SOAPAuthData{}), erpDefaults_.ReplyTimeout, m, std::move(stop));
    if (outcome != nullptr) *outcome = d;
    // This also ends the capture begun above. The library allows one capture of stderr at a time,
    // so send must not be called while a test is capturing on its own.
    return ::testing::internal::GetCapturedStderr();
  }

  // Members are destroyed in reverse order, so the client and the connections it keeps go before
  // the server they lead to.
  erpserver::Server erp_;
  httpclient::Client http_;
  std::filesystem::path path_;
  std::unique_ptr<db::Pool> pool_;
  settings::OneSIntegrationGroup erpDefaults_;  // the settings file's
};

// The verdict comes from the status text in the body, compared byte for byte: "ok" and "OK " are
// refusals. A 401 does not stand in the way when the body says OK. A 500 does: it is refused with
// its status line logged, and neither an answer nor an XML error appears, so the body is not
// consulted. The HTML page of the 404 is decoded and fails on its root element.
TEST_F(SOAPExchange, OnlyStatusOKExactlyIsDelivered) {
  struct Case {
    const char* name;
    erpserver::Reply reply;
    std::string delivered;
    std::vector<std::string> logged;
    std::vector<std::string> notLogged;
    // Refused unless "OK": the ERP answered, whatever it said.
  } cases[] = {
      {"OK",
       {.body = erpserver::SoapReply("OK", "a", "b")},
       "OK",
       {"answer from 1C: status=OK comment=a comment2=b"},
       {}},
      {"ok", {.body = erpserver::SoapReply("ok")}, "ERR", {"answer from 1C: status=ok"}, {}},
      {"OK and a blank", {.body = erpserver::SoapReply("OK ")}, "ERR", {"answer from 1C: status=OK  comment"}, {}},
      {"empty status", {.body = erpserver::SoapReply("")}, "ERR", {"answer from 1C: status= comment"}, {}},
      {"status 401 with a SOAP body",
       {.status = 401, .reason = "Unauthorized", .body = erpserver::SoapReply("OK")},
       "OK",
       {},
       {}},
      {"status 500",
       {.status = 500, .reason = "Internal Server Error", .body = erpserver::SoapReply("OK")},
       "ERR",
       {" 500 Internal Server Error\n"},
       {"answer from 1C", "Error on unmarshaling xml."}},
      {"status 404 with HTML",
       {.status = 404,
        .reason = "Not Found",
        .body = "<html><body>Not Found</body></html>",
        .contentType = "text/html"},
       "ERR",
       {"Error on unmarshaling xml. expected element type <Envelope> but have <html>",
        // The reply is logged on one line: nothing the ERP sends starts a line of its own.
        "Content: HTTP/1.1 404 Not Found\\r\\nContent-Type: text/html", "<html><body>Not Found</body></html>"},
       {"answer from 1C"}},
      {"garbage", {.body = "\x01\x02 not xml"}, "ERR", {"Error on unmarshaling xml."}, {}},
      {"empty body", {.body = ""}, "ERR", {"Error on unmarshaling xml."}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    erp_.Answer(c.reply);
    // Starting from "stale" proves that the field is written on each outcome and does not keep an
    // earlier result.
    Measurement m{.ID = 3, .Barcode = "123", .IntegrationCompleted = "stale"};
    erp::Delivery d;
    std::string log = send(m, &d);
    EXPECT_EQ(m.IntegrationCompleted, c.delivered);
    // Even an unreadable answer counts as Refused, because the ERP was reached; the error text is
    // empty exactly when the delivery was accepted.
    EXPECT_EQ(d.kind, c.delivered == "OK" ? erp::Delivery::Kind::Accepted : erp::Delivery::Kind::Refused);
    EXPECT_EQ(d.error.empty(), c.delivered == "OK");
    for (const auto& l : c.logged) EXPECT_THAT(log, HasSubstr(l));
    for (const auto& l : c.notLogged) EXPECT_THAT(log, Not(HasSubstr(l)));
    // The password travels in both the header and the body, so logging the request in any form
    // would show here.
    EXPECT_THAT(log, Not(HasSubstr("filepass")));
  }
}

// The set of header names is compared as a whole, so a header added by the client, such as
// User-Agent, fails the test. The barcode "b&1" shows that the body on the wire is the escaped
// document.
TEST_F(SOAPExchange, PostsTheDocumentWithItsTwoHeadersOnly) {
  Measurement m{.ID = 11, .Barcode = "b&1", .Weight = 5, .Long = 3, .Height = 2, .Width = 1};
  send(m);
  ASSERT_TRUE(erp_.WaitRequests(1));
  auto req = erp_.Requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/ws/measure");
  EXPECT_EQ(req.Header("Content-Type"), "application/xml");
  EXPECT_EQ(req.Header("Authorization"), erp::BasicAuth("fileuser", "filepass"));
  std::vector<std::string> names;
  for (const auto& [k, v] : req.headers) names.push_back(k);
  // Host and Content-Length belong to HTTP itself.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre("Host", "Content-Type", "Authorization", "Content-Length"));
  EXPECT_THAT(req.body, HasSubstr("<m:Barcode>b&amp;1</m:Barcode>"));
  EXPECT_THAT(req.body, HasSubstr("xmlns:m=\"http://file/ns\""));
  EXPECT_THAT(req.body, HasSubstr("<m:Password>filepass</m:Password>"));
  EXPECT_THAT(req.body, HasSubstr("<m:uniqueIndex>11</m:uniqueIndex>"));
}

// A missing barcode leaves the record as it was: the empty mark stays empty and the "OK" stays
// "OK". The second record has an ID, so it is the barcode alone that decides.
TEST_F(SOAPExchange, ARecordWithoutBarcodeIsNotSent) {
  Measurement m{.State = "idle", .IntegrationCompleted = ""};
  send(m);
  Measurement n{.ID = 4, .IntegrationCompleted = "OK"};
  send(n);
  EXPECT_EQ(m.IntegrationCompleted, "");
  EXPECT_EQ(n.IntegrationCompleted, "OK");
  // There is no event to wait for when nothing should happen, so the pause gives a request sent by
  // mistake time to arrive before the list is checked.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(erp_.Requests().empty());
}

// Stored and file settings are merged field by field. The stored Url and User are empty and fall
// back to the file; Pass and Devurl are taken from the record. The Authorization header must be
// built after the merge, as it pairs the file's user with the stored password.
TEST_F(SOAPExchange, StoredSettingsOverTheFilesDefaults) {
  Measurement m{.ID = 1, .Barcode = "x"};
  send(m);
  SOAPAuthData stored{.Url = "", .User = "", .Pass = "dbpass", .Devurl = "http://db/ns"};
  ASSERT_TRUE(db::Create(*pool_, stored));
  // send reads the settings anew on each call, so the record just created takes effect with the
  // same client and pool.
  send(m);
  ASSERT_TRUE(erp_.WaitRequests(2));
  auto reqs = erp_.Requests();
  EXPECT_EQ(reqs[0].Header("Authorization"), erp::BasicAuth("fileuser", "filepass"));
  EXPECT_EQ(reqs[1].Header("Authorization"), erp::BasicAuth("fileuser", "dbpass"));
  EXPECT_THAT(reqs[1].body, HasSubstr("xmlns:m=\"http://db/ns\""));
  EXPECT_THAT(reqs[1].body, HasSubstr("<m:Username>fileuser</m:Username>"));

  auto s = erp::NewConnection(*pool_, erpDefaults_).value();
  EXPECT_EQ(s.ID, stored.ID);
  EXPECT_EQ(s.HttpMethod, "POST");
  EXPECT_EQ(s.Url, erp_.Url());
}

// Three posts over one accepted connection mean that the client keeps it open and reads each reply
// to its end; unread bytes would spoil the next exchange.
TEST_F(SOAPExchange, ConnectionsAreReused) {
  for (int i = 0; i < 3; ++i) {
    Measurement m{.ID = 1, .Barcode = "x"};
    send(m);
    EXPECT_EQ(m.IntegrationCompleted, "OK");
  }
  EXPECT_EQ(erp_.Accepted(), 1);
}

TEST_F(SOAPExchange, TransportFailuresAndTimeouts) {
  // The server is gone when the lambda returns, which leaves a port number that was valid a moment
  // ago and that nobody listens on, so the connection is refused.
  unsigned short closed = [] {
    erpserver::Server gone;
    return gone.Port();
  }();
  struct Case {
    const char* name;
    std::string url;
    erpserver::Reply reply;
    std::string logged;
  } cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed) + "/ws", {}, "Error on dispatching request."},
      {"slow reply", erp_.Url(), {.delay = 5s}, "Сервер 1С (" + erp_.Url() + ") не доступен: "},
      {"dropped connection", erp_.Url(), {.drop = true}, "Error on dispatching request."},
      {"no address", "", {}, "Error on dispatching request. POST \"\": unsupported protocol scheme \"\""},
      {"not HTTP", "ftp://127.0.0.1/x", {}, "unsupported protocol scheme \"ftp\""},
      {"address that does not parse", "http://[::1", {}, "Error on creating request object."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    erp_.Answer(c.reply);
    // The settings are filled in by hand, since Post is called directly and NewConnection does not
    // prepare the method and the header here.
    SOAPAuthData s{.Url = c.url, .HttpMethod = "POST", .BasicAuth = "Basic Og=="};
    erp::PostLimits limits;
    // Well below the 5 s delay of the slow case, so that case ends by the limit. Its log line
    // differs from the others and names the address.
    limits.reply = 300ms;
    ::testing::internal::CaptureStderr();
    auto r = erp::Post(http_, s, "<x/>", limits);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r.has_value());
    // Unusable addresses are grouped with real transport failures: in none of these cases did the
    // ERP give an answer. The log is what tells them apart.
    EXPECT_EQ(r.error().kind, erp::PostFailure::Kind::Unreached);
    EXPECT_THAT(log, HasSubstr(c.logged));
  }
}

// The answer is held for ten minutes, far longer than the ReplyTimeout of 5, so a reply cannot be
// what ends the send. The kind tells a stop from a refusal, while the record is marked "ERR" as
// for any delivery that did not succeed.
TEST_F(SOAPExchange, AStopCancelsAPostTheErpHolds) {
  erp_.Answer({.body = erpserver::SoapReply("OK"), .delay = 10min});
  std::stop_source stop;
  // Waiting for the request first makes the stop fall in the middle of the exchange and not before
  // it. The thread joins when it goes out of scope, and stop is declared earlier, so it outlives
  // the thread that refers to it.
  std::jthread stopper([&] {
    if (erp_.WaitRequests(1)) stop.request_stop();
  });
  Measurement m{.ID = 8, .Barcode = "123"};
  erp::Delivery d;
  std::string log = send(m, &d, stop.get_token());
  EXPECT_EQ(d.kind, erp::Delivery::Kind::Cancelled);
  EXPECT_EQ(m.IntegrationCompleted, "ERR");
  EXPECT_THAT(log, HasSubstr("Post to 1C cancelled:"));
  // A stop that came before the post: nothing goes out.
  std::size_t before = erp_.Requests().size();
  // A stop source stays stopped once asked, so the same token now stands for a stop that came
  // first. The count was taken after the first send, so any growth would come from this one.
  send(m, &d, stop.get_token());
  EXPECT_EQ(d.kind, erp::Delivery::Kind::Cancelled);
  EXPECT_EQ(erp_.Requests().size(), before);
}

// The setting is in seconds. Zero falls back to 30 s; it means neither an endless wait nor an
// immediate timeout. The limits for connecting and for the handshake are separate from the one for
// the reply.
TEST(SOAPLimits, ReplyLimitComesFromTheSettingsFile) {
  EXPECT_EQ(erp::DefaultPostLimits(7).reply, 7s);
  EXPECT_EQ(erp::DefaultPostLimits(0).reply, 30s);
  const std::int64_t byDefault = settings::OneSIntegrationGroup{}.ReplyTimeout;
  EXPECT_EQ(erp::DefaultPostLimits(byDefault).connect, 30s);
  EXPECT_EQ(erp::DefaultPostLimits(byDefault).handshake, 10s);
}

}  // namespace
