// What the history, figures and health pages ask of the real binary: paged
// and filtered lists with their total while the plain list stays as it was,
// spreadsheet exports, daily figures, the status line, cheap reloads of the
// front end's files, thumbnails, and the ERP connection test.

#include "erpserver.h"
#include "fixture.h"
#include "testcore.h"

#include <SQLiteCpp/Database.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using fixture::Http;
using fixture::Station;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// Gives each test a running station whose fresh database holds four known records. They are
// written through a second connection to station.db, past the API, so their times and delivery
// states can be chosen freely.
class HistoryApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The start has to come first, as the station makes the table that the insert below fills.
    ASSERT_TRUE(st_.Start()) << st_.Log();
    SQLite::Database db(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    // The rows get ids 1 to 4 in this order, which the tests rely on. Record 2 failed its delivery
    // and record 3 has no delivery state; the latter's barcode contains a semicolon and a quote,
    // to try the filters and the spreadsheet's quoting.
    db.exec(
        "INSERT INTO `mesures` (`barcode`,`mesure_time`,`weight`,`long`,`height`,`widht`,`photo`,"
        "`integration_complited`) VALUES "
        "('4601',  '2026-12-14 09:00:00', 1000, 100, 100, 100, '', 'OK'),"
        "('4602',  '2026-12-14 18:00:00', 3000, 200, 100, 100, '', 'ERR'),"
        "('X;\"1', '2026-12-15 08:00:00', 500,  10,  10,  10,  '', ''),"
        "('4604',  '2026-12-16 08:00:00', 700,  1,   1,   1,   '', 'OK')");
  }
  // Keeps the order of the list, so comparing the result checks sorting as well as selection. A
  // body that is not a JSON array throws and fails the test.
  std::vector<std::int64_t> ids(const std::string& body) {
    std::vector<std::int64_t> out;
    boost::json::value list = boost::json::parse(body);
    for (const auto& v : list.as_array()) out.push_back(v.as_object().at("id").as_int64());
    return out;
  }
  Station st_;
};

TEST_F(HistoryApi, ListsPageAndFilterWithTheirTotalWhileThePlainListStaysAsItWas) {
  auto plain = Http(st_.port(), "GET", "/api/mesure");
  ASSERT_EQ(plain.status, 200u);
  // The total is sent only when the query asks for a page or a filter.
  EXPECT_FALSE(plain.HasHeader("X-Total-Count"));
  EXPECT_EQ(ids(plain.body), (std::vector<std::int64_t>{1, 2, 3, 4}));

  // ids are expected in exactly this order. total counts what the filter matches, not what the
  // page holds: limit=2 still reports 4, limit=0 returns nothing and reports 2, and before=3
  // counts as paging, so its total stays 4. The barcode filter finds text anywhere, so 460 matches
  // three records and 02 matches 4602. %25 is a plain percent sign that no barcode contains; taken
  // as an SQL wildcard it would match them all. "none" stands for the empty delivery state of
  // record 3.
  struct Case {
    std::string target;
    std::vector<std::int64_t> ids;
    std::string total;
  } cases[] = {
      {"/api/mesure?limit=2&order=desc", {4, 3}, "4"},
      {"/api/mesure?limit=2&offset=2&order=desc", {2, 1}, "4"},
      {"/api/mesure?before=3&order=desc&limit=5", {2, 1}, "4"},
      {"/api/mesure?barcode=460", {1, 2, 4}, "3"},
      {"/api/mesure?barcode=X%3B", {3}, "1"},
      {"/api/mesure?barcode=02", {2}, "1"},
      {"/api/mesure?barcode=%3B%22", {3}, "1"},
      {"/api/mesure?barcode=%25", {}, "0"},
      {"/api/mesure?from=2026-12-15&to=2026-12-16", {3, 4}, "2"},
      {"/api/mesure?delivered=ERR,none", {2, 3}, "2"},
      {"/api/mesure?delivered=ERR%2Cnone&limit=0", {}, "2"},
      {"/api/mesure?sort=weight&order=desc", {2, 1, 4, 3}, "4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = Http(st_.port(), "GET", c.target);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(ids(r.body), c.ids);
    EXPECT_EQ(r.Header("X-Total-Count"), c.total);
  }

  // The export takes the same filter.
  auto csv = Http(st_.port(), "GET", "/api/mesurecsv?barcode=02");
  ASSERT_EQ(csv.status, 200u);
  EXPECT_EQ(csv.body,
            "state,error,uid,barcode,time,weight,length,height,width,photo,deliveredto1c\n"
            ",,2,4602,2026-12-14 18:00:00,3000,200,100,100,,ERR\n");

  // A path id still names one record, whatever the query says.
  EXPECT_EQ(ids(Http(st_.port(), "GET", "/api/mesure/2?limit=0").body), (std::vector<std::int64_t>{2}));
  // A limit that is no number is refused with an error, not ignored.
  auto bad = Http(st_.port(), "GET", "/api/mesure?limit=lots");
  EXPECT_EQ(bad.status, 500u);
  EXPECT_EQ(bad.body, R"({"error_field_name":["limit must be a whole number of 0 or more"]})");
}

TEST_F(HistoryApi, TheSpreadsheetExportHasAMarkSemicolonsAndUnitsAndThePlainOneIsUnchanged) {
  // Fetched before the spreadsheet and compared with mesure.csv both before and after it, so a
  // spreadsheet export that wrote to that file would show.
  auto plain = Http(st_.port(), "GET", "/api/mesurecsv");
  ASSERT_EQ(plain.status, 200u);
  EXPECT_THAT(plain.body, StartsWith("state,error,uid,barcode,time,weight,length,height,width,photo,deliveredto1c\n"
                                     ",,1,4601,2026-12-14 09:00:00,1000,100,100,100,,OK\n"));
  EXPECT_EQ(plain.body, st_.ReadFile("mesure.csv"));

  // The same day as both ends covers that whole day, so the record of 08:00 is in.
  auto sheet = Http(st_.port(), "GET", "/api/mesurecsv?excel=1&from=2026-12-15&to=2026-12-15");
  ASSERT_EQ(sheet.status, 200u);
  // The first three bytes are the UTF-8 byte order mark. The barcode X;"1 is put in quotes with
  // its own quote doubled. Sides of 10 become 0.01 m, so they are stored in millimetres; 10 x 10 x
  // 10 is 1000 cubic millimetres or 0.001 l, which appears as 0.
  EXPECT_EQ(sheet.body,
            "\xEF\xBB\xBFuid;barcode;time;weight (g);length (m);height (m);width (m);volume (l);photo;deliveredto1c;"
            "volumetric weight (g);billable weight (g)\n"
            "3;\"X;\"\"1\";2026-12-15 08:00:00;500;0.01;0.01;0.01;0;;;0;0\n");
  EXPECT_EQ(sheet.Header("X-Total-Count"), "1");
  // The plain export's file is what only the plain export writes.
  EXPECT_EQ(plain.body, st_.ReadFile("mesure.csv"));
}

TEST_F(HistoryApi, DailyFiguresAndTheStatusLine) {
  auto daily = Http(st_.port(), "GET", "/api/stats/daily?from=2026-12-14&to=2026-12-15");
  ASSERT_EQ(daily.status, 200u);
  // On the 14th the weights 1000 and 3000 make 4000, and the volumes 100 x 100 x 100 and 200 x 100
  // x 100 make 3000000. Only record 1 is "OK", so delivered is 1. The end date is included.
  EXPECT_EQ(daily.body,
            R"([{"day":"2026-12-14","count":2,"weight":4000,"volume":3000000,"delivered":1,"billableweight":0},)"
            R"({"day":"2026-12-15","count":1,"weight":500,"volume":1000,"delivered":0,"billableweight":0}])");

  auto hourly = Http(st_.port(), "GET", "/api/stats/hourly?day=2026-12-14");
  ASSERT_EQ(hourly.status, 200u) << hourly.body;
  // Hours without a record are left out, not listed with 0.
  EXPECT_EQ(hourly.body, R"([{"hour":9,"count":1},{"hour":18,"count":1}])");
  EXPECT_EQ(Http(st_.port(), "GET", "/api/stats/hourly?day=2026-12-17").body, "[]");
  // A missing day, a wrong format and a date that does not exist, 30 February, are all refused
  // alike.
  for (const char* target :
       {"/api/stats/hourly", "/api/stats/hourly?day=14.12.2026", "/api/stats/hourly?day=2026-02-30"}) {
    SCOPED_TRACE(target);
    auto bad = Http(st_.port(), "GET", target);
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.body, R"({"error_field_name":["day must be a date as YYYY-MM-DD"]})");
  }

  auto status = Http(st_.port(), "GET", "/api/status");
  ASSERT_EQ(status.status, 200u);
  auto s = boost::json::parse(status.body).as_object();
  // Record 2 with "ERR" and record 3 with no state both count as waiting.
  EXPECT_EQ(s.at("pending"), 2);
  EXPECT_GE(s.at("uptime").as_int64(), 0);
  EXPECT_GT(s.at("diskfree").as_int64(), 0);
  EXPECT_GT(s.at("dbsize").as_int64(), 0);
  // The courier's first pass may have met the seeded "ERR" record and posted it
  // to an ERP that is not there.
  EXPECT_THAT(std::string(s.at("erp").as_string()), ::testing::AnyOf("", "ERR"));
  EXPECT_TRUE(s.contains("version"));
  EXPECT_TRUE(s.contains("coreheard"));
}

TEST_F(HistoryApi, StaticFilesCarryValidatorsAnswer304AndCompressText) {
  // A hundred nearly equal lines compress well, which the size check further down needs.
  std::string js;
  for (int i = 0; i < 100; ++i) js += "export const line" + std::to_string(i) + " = 'measuring station';\n";
  st_.WriteFile("www/app.js", js);
  // Not a real image: the server is only asked to hand the bytes over.
  st_.WriteFile("public/photo.png", std::string(2000, 'p'));

  for (std::string target : {"/app.js", "/public/photo.png"}) {
    SCOPED_TRACE(target);
    auto first = Http(st_.port(), "GET", target);
    ASSERT_EQ(first.status, 200u);
    std::string etag = first.Header("ETag");
    EXPECT_THAT(etag, StartsWith("\""));
    EXPECT_EQ(first.Header("Cache-Control"), "no-cache");
    EXPECT_THAT(first.Header("Last-Modified"), HasSubstr(" GMT"));

    auto again = Http(st_.port(), "GET", target, {}, {{"If-None-Match", etag}});
    EXPECT_EQ(again.status, 304u);
    EXPECT_EQ(again.body, "");
    EXPECT_EQ(again.Header("ETag"), etag);
    // The date alone is enough for a 304 when no tag is sent.
    auto byDate = Http(st_.port(), "GET", target, {}, {{"If-Modified-Since", first.Header("Last-Modified")}});
    EXPECT_EQ(byDate.status, 304u);
    // A tag that does not match brings the full file again.
    EXPECT_EQ(Http(st_.port(), "GET", target, {}, {{"If-None-Match", "\"other\""}}).status, 200u);
  }

  auto packed = Http(st_.port(), "GET", "/app.js", {}, {{"Accept-Encoding", "gzip, deflate"}});
  ASSERT_EQ(packed.status, 200u);
  EXPECT_EQ(packed.Header("Content-Encoding"), "gzip");
  // Tells caches that the answer depends on this request header, so a client without gzip is not
  // given the packed form.
  EXPECT_EQ(packed.Header("Vary"), "Accept-Encoding");
  EXPECT_LT(packed.body.size(), js.size() / 4);
  // The packed and the plain form differ in their bytes, so each needs a tag of its own.
  EXPECT_NE(packed.Header("ETag"), Http(st_.port(), "GET", "/app.js").Header("ETag"));
  EXPECT_EQ(
      Http(st_.port(), "GET", "/app.js", {}, {{"If-None-Match", packed.Header("ETag")}, {"Accept-Encoding", "gzip"}})
          .status,
      304u);
  // A photo is not text: sent as it is.
  EXPECT_FALSE(
      Http(st_.port(), "GET", "/public/photo.png", {}, {{"Accept-Encoding", "gzip"}}).HasHeader("Content-Encoding"));
  // A changed file is a new version.
  std::this_thread::sleep_for(20ms);
  // The pause before this lets the file's modification time move on, and the text grows too. The
  // tag from before the change must then bring 200, not 304.
  st_.WriteFile("www/app.js", js + "// changed\n");
  EXPECT_EQ(
      Http(st_.port(), "GET", "/app.js", {}, {{"If-None-Match", packed.Header("ETag")}, {"Accept-Encoding", "gzip"}})
          .status,
      200u);
}

// Writes a plain grey image. The ASSERT inside ends only this function, though the test is still
// marked as failed.
void writePng(const fs::path& path, int w, int h) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = PNG_FORMAT_RGB;
  // Three bytes for each pixel, 360000 for 400 x 300. The row stride of 0 passed below tells
  // libpng that the rows follow each other without gaps.
  std::vector<png_byte> pixels(static_cast<std::size_t>(w) * h * 3, 128);
  ASSERT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0);
}

TEST(HistoryPhotos, AFiledPhotoGetsAThumbnailThatGoesWithIt) {
  Station st;
  fixture::TestCore core(st.Path("core"));
  ASSERT_TRUE(st.Start()) << st.Log();
  // Until the scanner is out of use, a reading would be told as "no_scanner" instead of being
  // measured.
  ASSERT_TRUE(st.UseNoScanner()) << st.Log();
  fs::path png = st.Path("reading.png");
  writePng(png, 400, 300);
  std::ifstream in(png, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The photo has to be a real PNG, since a thumbnail is to be made from it.
  core.SetAnswer({.response = R"({"X":300,"Y":200,"Z":100,"W":1250})", .photo = bytes});
  auto taken = Http(st.port(), "GET", "/api/mesuretrigger");
  ASSERT_EQ(taken.status, 200u) << taken.body;
  // The trigger's answer is posted back unchanged, and that is what files the record. It is the
  // first in a fresh database, so its photo is named after id 1.
  auto saved = Http(st.port(), "POST", "/api/mesure", taken.body);
  ASSERT_EQ(saved.status, 200u) << saved.body;
  EXPECT_TRUE(fs::exists(st.Path("photos/1.png")));
  ASSERT_TRUE(fs::exists(st.Path("photos/1.thumb.png")));
  EXPECT_LT(fs::file_size(st.Path("photos/1.thumb.png")), fs::file_size(st.Path("photos/1.png")));
}

TEST(ErpConnectionTest, ReportsReachabilityAndPostsNothing) {
  erpserver::Server erp;
  Station st;
  ASSERT_TRUE(st.Start()) << st.Log();
  // error is compared only as empty or not: "x" stands for some text, whose wording is left open.
  // The empty body in the second case makes the station use its configured address, port 9 of the
  // loopback.
  struct Case {
    std::string what, body;
    bool reachable;
    std::string error;
  } cases[] = {
      {"the form's address", R"({"Url":")" + erp.Url() + R"("})", true, ""},
      {"the stored address, nothing listening", "", false, "x"},
      {"a closed port", R"({"Url":"http://127.0.0.1:9/ws"})", false, "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = Http(st.port(), "POST", "/api/integration/test", c.body);
    ASSERT_EQ(r.status, 200u) << r.body;
    auto o = boost::json::parse(r.body).as_object();
    EXPECT_EQ(o.at("reachable").as_bool(), c.reachable);
    EXPECT_EQ(o.at("error").as_string().empty(), c.error.empty()) << r.body;
    EXPECT_EQ(o.at("certificate"), "");
  }
  // Of the three cases only the first names this server, so exactly one request may have arrived:
  // a GET without a body, which shows that no parcel was posted.
  auto requests = erp.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, "");

  // An address of another scheme is refused as bad input, unlike an unreachable one, which is a
  // normal result with status 200.
  auto refused = Http(st.port(), "POST", "/api/integration/test", R"({"Url":"ftp://x/y"})");
  EXPECT_EQ(refused.status, 500u);
  EXPECT_THAT(refused.body, HasSubstr("http_url"));
  // Nothing of the test is stored.
  SQLite::Database db(st.Path("station.db").string());
  // Trying an address from the form must not save it as the station's setting.
  EXPECT_EQ(db.execAndGet("SELECT count(*) FROM `soap_auth_data`").getInt(), 0);
}

}  // namespace
