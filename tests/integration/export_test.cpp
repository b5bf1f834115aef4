// The zip export through the real binary: the archive holds the CSV export
// and every photo byte for byte, dates narrow it, and it is sent while made.

#include "fixture.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using fixture::Http;
using fixture::Station;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

// The body of a chunked reply, or none when the framing is broken or the last
// chunk never came.
std::optional<std::string> dechunk(std::string_view raw) {
  std::string body;
  while (true) {
    auto eol = raw.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    std::size_t size = 0;
    std::istringstream hex{std::string(raw.substr(0, eol))};
    if (!(hex >> std::hex >> size)) return std::nullopt;
    raw.remove_prefix(eol + 2);
    if (size == 0) return raw.starts_with("\r\n") ? std::optional(body) : std::nullopt;
    if (raw.size() < size + 2 || raw.substr(size, 2) != "\r\n") return std::nullopt;
    body.append(raw.substr(0, size));
    raw.remove_prefix(size + 2);
  }
}

// Every entry of a zip, name to content; none when it does not read as a whole zip.
std::optional<std::map<std::string, std::string>> unzip(const std::string& zip) {
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  std::map<std::string, std::string> entries;
  bool ok = archive_read_open_memory(a, zip.data(), zip.size()) == ARCHIVE_OK;
  archive_entry* e = nullptr;
  int rc = ARCHIVE_OK;
  while (ok && (rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    std::string content;
    char buf[8192];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) content.append(buf, static_cast<std::size_t>(n));
    ok = n == 0;
    entries[archive_entry_pathname(e)] = std::move(content);
  }
  ok = ok && rc == ARCHIVE_EOF;
  archive_read_free(a);
  if (!ok) return std::nullopt;
  return entries;
}

// Whether Debian's unzip, a reader of its own, finds every entry's CRC right.
bool unzipTests(const Station& st, const std::string& zip) {
  st.WriteFile("check.zip", zip);
  std::string cmd = "unzip -tqq '" + st.Path("check.zip").string() + "' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(gen());
  return s;
}

struct Row {
  std::uint64_t id;
  std::string time;
  std::string barcode;
  std::optional<std::string> photo;  // none: the record names no photo file
};

class Export : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(st_.Start()) << st_.Log(); }

  // Stores rows straight into the database, each with its photo in the photo folder.
  void store(const std::vector<Row>& rows) {
    SQLite::Database db(st_.Path("station.db").string(), SQLite::OPEN_READWRITE);
    for (const auto& r : rows) {
      SQLite::Statement insert(
          db,
          "INSERT INTO `mesures` (`id`, `barcode`, `mesure_time`, `weight`, `long`, `height`, "
          "`widht`, `photo`, `integration_complited`) VALUES (?, ?, ?, 1250, 300, 200, 100, ?, '')");
      insert.bind(1, static_cast<std::int64_t>(r.id));
      insert.bind(2, r.barcode);
      insert.bind(3, r.time);
      std::string photoPath = st_.Path("photos/" + std::to_string(r.id) + ".png").string();
      insert.bind(4, r.photo ? photoPath : std::string());
      insert.exec();
      if (r.photo) st_.WriteFile("photos/" + std::to_string(r.id) + ".png", *r.photo);
    }
  }

  // The zip of GET target, read whole from its chunks.
  std::string exportZip(const std::string& target) {
    auto r = Http(st_.port(), "GET", target);
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.Header("Content-Type"), "application/zip");
    EXPECT_EQ(r.Header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(r.HasHeader("Content-Length"));
    auto body = dechunk(r.body);
    EXPECT_TRUE(body.has_value()) << "the chunked body never ended";
    return body.value_or("");
  }

  Station st_;
};

// The archive's table is the plain CSV export with the billing figures at the
// end of each line; records stored straight into the table have none (0).
std::string withFigures(std::string_view plain) {
  std::string out;
  bool header = true;
  for (std::size_t at = 0; at < plain.size();) {
    auto end = plain.find('\n', at);
    out += plain.substr(at, end - at);
    out += header ? ",volumetricweight,billableweight,repeatof\n" : ",0,0,0\n";
    header = false;
    at = end + 1;
  }
  return out;
}

TEST_F(Export, TheZipHoldsTheCsvExportAndEveryPhotoByteForByte) {
  std::vector<Row> rows{
      {1, "2024-05-01 08:00:00", "A1", "\x89PNG small"},
      // Larger than one piece of the stream, so it spans several.
      {2, "2024-05-01 09:00:00", "B, \"quoted\"", randomBytes(300 * 1024, 2)},
      {3, "2024-05-02 10:00:00", "C3", std::nullopt},
      {7, "2024-05-03 11:00:00", "D7", randomBytes(65536, 7)},
      {8, "2024-05-03 12:00:00", "E8", std::string()},
  };
  store(rows);
  // A file that no record names stays out, and so does a named photo that is gone.
  st_.WriteFile("photos/99.png", "stray");
  fs::remove(st_.Path("photos/8.png"));

  std::string zip = exportZip("/api/export.zip");
  EXPECT_TRUE(unzipTests(st_, zip));
  auto entries = unzip(zip);
  ASSERT_TRUE(entries.has_value());

  auto csv = Http(st_.port(), "GET", "/api/mesurecsv");
  ASSERT_EQ(csv.status, 200u);
  std::map<std::string, std::string> want{{"mesure.csv", withFigures(csv.body)}};
  for (const auto& r : rows)
    if (r.photo && r.id != 8) want["photos/" + std::to_string(r.id) + ".png"] = *r.photo;
  EXPECT_EQ(*entries, want);
}

TEST_F(Export, DatesNarrowTheExportToTheRecordsOfThoseDays) {
  store({
      {1, "2024-04-30 23:59:59", "before", "p1"},
      {2, "2024-05-01 00:00:00", "first", "p2"},
      {3, "2024-05-02 12:00:00", "middle", "p3"},
      {4, "2024-05-03 23:59:59", "last", "p4"},
      {5, "2024-05-04 00:00:00", "after", "p5"},
      {6, "not a time", "unreadable", "p6"},
  });
  struct Case {
    std::string query;
    std::vector<int> ids;
  };
  const std::vector<Case> cases{
      {"?from=2024-05-01&to=2024-05-03", {2, 3, 4}}, {"?from=2024-05-02", {3, 4, 5}}, {"?to=2024-05-01", {1, 2}},
      {"?from=2024-05-03&to=2024-05-01", {}},        {"", {1, 2, 3, 4, 5, 6}},
  };
  auto csv = withFigures(Http(st_.port(), "GET", "/api/mesurecsv").body);
  std::vector<std::string> lines;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  ASSERT_EQ(lines.size(), 7u);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto entries = unzip(exportZip("/api/export.zip" + c.query));
    ASSERT_TRUE(entries.has_value());
    std::map<std::string, std::string> want{{"mesure.csv", lines[0]}};
    for (int id : c.ids) {
      want["mesure.csv"] += lines[static_cast<std::size_t>(id)];
      want["photos/" + std::to_string(id) + ".png"] = "p" + std::to_string(id);
    }
    EXPECT_EQ(*entries, want);
  }
}

TEST_F(Export, AnEmptyHistoryGivesTheCsvHeaderAlone) {
  auto entries = unzip(exportZip("/api/export.zip"));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (std::map<std::string, std::string>{
                          {"mesure.csv",
                           "state,error,uid,barcode,time,weight,length,height,width,photo,deliveredto1c,"
                           "volumetricweight,billableweight,repeatof\n"}}));
}

TEST_F(Export, ADateThatIsNoDateIsRefused) {
  for (std::string query : {"?from=2024-13-01", "?to=yesterday", "?from=2024-5-1", "?from=2024-02-30"}) {
    SCOPED_TRACE(query);
    auto r = Http(st_.port(), "GET", "/api/export.zip" + query);
    EXPECT_EQ(r.status, 500u);
    EXPECT_THAT(r.body, HasSubstr("not a date (YYYY-MM-DD)"));
  }
}

TEST_F(Export, AnHttp10ClientGetsTheZipUntilTheConnectionEnds) {
  store({{1, "2024-05-01 08:00:00", "A1", randomBytes(200 * 1024, 1)}});
  std::string raw = fixture::RawExchange(st_.port(), "GET /api/export.zip HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", 10s);
  auto r = fixture::ParseReply(raw);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, 200u);
  EXPECT_FALSE(r->HasHeader("Transfer-Encoding"));
  EXPECT_FALSE(r->HasHeader("Content-Length"));
  auto entries = unzip(r->body);
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 2u);

  auto head = Http(st_.port(), "HEAD", "/api/export.zip");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.Header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(head.body, "");
}

// A client that gives up on the export, at any point of it, costs the station
// nothing: the archive is dropped unfinished and the next export is whole.
TEST_F(Export, AnAbandonedExportIsDroppedAndTheStationGoesOn) {
  std::vector<Row> rows;
  for (std::uint64_t id = 1; id <= 300; ++id)
    rows.push_back({id, "2024-05-01 08:00:00", "A" + std::to_string(id), randomBytes(64 * 1024, id)});
  store(rows);
  struct Case {
    const char* name;
    std::size_t readBeforeClose;  // 0: at once; SIZE_MAX: through the head only
  } cases[] = {{"at once", 0}, {"after the head", SIZE_MAX}, {"mid-photo", 64 * 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = fixture::Connect(st_.port());
    ASSERT_GE(fd, 0);
    std::string request = "GET /api/export.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string got;
    char buf[16384];
    while (c.readBeforeClose != 0) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
      if (c.readBeforeClose == SIZE_MAX ? got.find("\r\n\r\n") != std::string::npos : got.size() >= c.readBeforeClose)
        break;
    }
    // A reset rather than a polite close: the station learns at its next write.
    linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(st_.Running()) << st_.Log();
  }
  auto entries = unzip(exportZip("/api/export.zip"));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 301u);
}

}  // namespace
