// Finding measurements for the history pages: filters, order, paging and the
// total, the figures of each day, and the spreadsheet export's form.

#include "domain/measurement/query.h"

#include "domain/measurement/spreadsheet.h"
#include "domain/migration/migration.h"
#include "store/db/open.h"
#include "store/db/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace apiserver;

namespace {

namespace fs = std::filesystem;
using measurement::ListQuery;
using measurement::Measurement;
using ::testing::ElementsAreArray;

// Gives each test a migrated database of its own with five rows, whose ids are 1 to 5 in the order
// of the array. The expectations lean on their details: row 3 has no delivery result, row 4 falls
// in the last second of the 15th, row 5 at the first second of the 16th, and the barcodes of rows
// 3 and 4 differ in case and hold LIKE wildcards.
class HistoryQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("query-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an aborted run with the same process id may have left, since old rows would
    // shift the ids.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    pool_ = db::OpenDatabase((dir_ / "station.db").string()).value();
    migration::Migrate(*pool_);
    // clang-format off
    const Measurement rows[] = {
        {.Barcode = "4601000000011", .MeasureTime = "2026-12-14 09:00:00", .Weight = 1000, .Long = 100, .Height = 100, .Width = 100, .IntegrationCompleted = "OK"},
        {.Barcode = "4601000000022", .MeasureTime = "2026-12-14 18:30:00", .Weight = 3000, .Long = 200, .Height = 100, .Width = 100, .IntegrationCompleted = "ERR"},
        {.Barcode = "AB_%1",         .MeasureTime = "2026-12-15 08:00:00", .Weight = 500,  .Long = 10,  .Height = 10,  .Width = 10},
        {.Barcode = "ab_x2",         .MeasureTime = "2026-12-15 23:59:59", .Weight = 2000, .Long = 10,  .Height = 10,  .Width = 10,  .IntegrationCompleted = "OK"},
        {.Barcode = "7700",          .MeasureTime = "2026-12-16 00:00:00", .Weight = 700,  .Long = 1,   .Height = 1,   .Width = 1,   .IntegrationCompleted = "ERR"},
    };
    // clang-format on
    for (Measurement m : rows) ASSERT_TRUE(db::Create(*pool_, m));
  }
  void TearDown() override {
    // The database is closed before its directory is deleted.
    pool_.reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::unique_ptr<db::Pool> pool_;
};

// One query with the ids it must visit, in order, and the total it must return. The total counts
// the rows that match the filters, whatever limit, offset and before leave out of the page.
struct QueryCase {
  const char* what;
  ListQuery query;
  std::vector<std::uint64_t> ids;
  std::int64_t total;
};

// Parameters are given as text, as they would stand in a request. Newest first the rows are 5, 4,
// 3, 2, 1, so limit 2 with offset 2 gives 3 and 2 while the total stays 5. In the last case the
// filters match rows 2, 3 and 5, so the total is 3, and limit 1 in descending order leaves only
// row 5.
TEST_F(HistoryQuery, FiltersOrderAndPagesWithTheTotalOfAllPages) {
  const QueryCase cases[] = {
      {"all, oldest first", {}, {1, 2, 3, 4, 5}, 5},
      {"newest first, a page", {.limit = "2", .order = "desc"}, {5, 4}, 5},
      {"second page", {.limit = "2", .offset = "2", .order = "desc"}, {3, 2}, 5},
      {"past the end", {.limit = "2", .offset = "10"}, {}, 5},
      {"limit 0 asks only the total", {.limit = "0"}, {}, 5},
      {"before an id, newest first", {.limit = "2", .before = "4", .order = "desc"}, {3, 2}, 5},
      {"barcode start", {.barcode = "4601"}, {1, 2}, 2},
      {"barcode end", {.barcode = "00022"}, {2}, 1},
      {"barcode middle", {.barcode = "1000000"}, {1, 2}, 2},
      {"in any case", {.barcode = "B_X"}, {4}, 1},
      // The wildcards of LIKE and its escape are taken literally.
      {"underscore and percent are letters", {.barcode = "_%"}, {3}, 1},
      {"underscore is not any letter", {.barcode = "B%"}, {}, 0},
      {"percent is not any text", {.barcode = "46%2"}, {}, 0},
      {"backslash is a letter", {.barcode = "\\"}, {}, 0},
      {"from a day", {.from = "2026-12-15"}, {3, 4, 5}, 3},
      {"to a day takes in all of it", {.to = "2026-12-15"}, {1, 2, 3, 4}, 4},
      {"one day", {.from = "2026-12-15", .to = "2026-12-15"}, {3, 4}, 2},
      {"to a time", {.to = "2026-12-14 12:00"}, {1}, 1},
      {"not delivered", {.delivered = "ERR,none"}, {2, 3, 5}, 3},
      {"never sent", {.delivered = "none"}, {3}, 1},
      {"delivered", {.delivered = "OK"}, {1, 4}, 2},
      {"heaviest first", {.sort = "weight", .order = "desc"}, {2, 4, 1, 5, 3}, 5},
      {"by barcode", {.sort = "barcode"}, {1, 2, 5, 3, 4}, 5},
      {"filters together", {.limit = "1", .from = "2026-12-14", .delivered = "ERR,none", .order = "desc"}, {5}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint64_t> got;
    // Rows reach the callback one by one in the order of the query; the total comes back as the
    // result.
    auto total = measurement::VisitQuery(*pool_, c.query, [&](const Measurement& m) { got.push_back(m.ID); });
    ASSERT_TRUE(total) << total.error().text;
    EXPECT_EQ(*total, c.total);
    EXPECT_THAT(got, ElementsAreArray(c.ids));
  }
}

// Each bad value must be named in the error's text. "OK," is refused because of the empty item
// after its comma, and "-1" because the numbers may not be negative.
TEST_F(HistoryQuery, UnreadableParametersAreRefusedByName) {
  const std::pair<ListQuery, std::string> cases[] = {
      {{.limit = "ten"}, "limit must be a whole number of 0 or more"},
      {{.limit = "-1"}, "limit must be a whole number of 0 or more"},
      {{.offset = "1.5"}, "offset must be a whole number of 0 or more"},
      {{.before = "x"}, "before must be a whole number of 0 or more"},
      {{.delivered = "yes"}, "delivered must be OK, ERR or none"},
      {{.delivered = "OK,"}, "delivered must be OK, ERR or none"},
      {{.sort = "photo"}, "sort must be id, time, barcode or weight"},
      {{.order = "up"}, "order must be asc or desc"},
      {{.barcode = std::string(300, 'x')}, "barcode is too long"},
  };
  for (const auto& [query, text] : cases) {
    SCOPED_TRACE(text);
    // The callback fails the test if it is called, so a refusal has to come before the first row
    // is visited.
    auto total = measurement::VisitQuery(*pool_, query, [](const Measurement&) { ADD_FAILURE() << "visited"; });
    ASSERT_FALSE(total);
    EXPECT_EQ(total.error().text, text);
  }
}

// Each line holds the day, count, weight, volume and number delivered. For the 14th the weights
// are 1000 + 3000 = 4000, and the volumes 100 x 100 x 100 + 200 x 100 x 100 = 3000000; only the
// row marked OK counts as delivered. With no bounds given, all days are taken.
TEST_F(HistoryQuery, DailyFiguresSumEachDayWithinTheRange) {
  std::vector<std::string> got;
  auto st = measurement::VisitDaily(*pool_, std::nullopt, std::nullopt, [&](const measurement::DailyFigures& d) {
    got.push_back(d.Day + " " + std::to_string(d.Count) + " " + std::to_string(d.Weight) + " " +
                  std::to_string(d.Volume) + " " + std::to_string(d.Delivered));
  });
  ASSERT_TRUE(st);
  EXPECT_THAT(got,
              ElementsAreArray({"2026-12-14 2 4000 3000000 1", "2026-12-15 2 2500 2000 1", "2026-12-16 1 700 1 0"}));

  got.clear();
  // Both ends of the range are included, so the same day twice gives that one day.
  ASSERT_TRUE(measurement::VisitDaily(*pool_, "2026-12-15", "2026-12-15",
                                      [&](const measurement::DailyFigures& d) { got.push_back(d.Day); }));
  EXPECT_THAT(got, ElementsAreArray({"2026-12-15"}));
  // Rows 2 and 5 with ERR and row 3 with no result at all.
  EXPECT_EQ(measurement::NotDelivered(*pool_), 3);
}

TEST_F(HistoryQuery, HourlyFiguresOfOneDayAndDaysThatAreNoDates) {
  // Joins row 3 in the hour from 8 to 9, which makes that hour's count 2; row 4 stands alone in
  // hour 23. Hours without rows are not visited.
  Measurement late{.Barcode = "9", .MeasureTime = "2026-12-15 08:45:00"};
  ASSERT_TRUE(db::Create(*pool_, late));
  std::vector<std::string> got;
  ASSERT_TRUE(measurement::VisitHourly(*pool_, "2026-12-15", [&](const measurement::HourlyFigures& h) {
    got.push_back(std::to_string(h.Hour) + " " + std::to_string(h.Count));
  }));
  EXPECT_THAT(got, ElementsAreArray({"8 2", "23 1"}));

  got.clear();
  // A proper date without rows is a success with no visits, unlike the malformed days below, which
  // are errors.
  ASSERT_TRUE(measurement::VisitHourly(*pool_, "2026-12-17",
                                       [&](const measurement::HourlyFigures&) { got.push_back("visited"); }));
  EXPECT_TRUE(got.empty());

  // The length, the separators and the calendar all matter: "2026-12-150" is one character too
  // long, "2026-02-30" has the right form but does not exist, and "+026-12-15" has the right
  // length but a sign where a digit belongs.
  for (std::string_view day : {"", "2026-12-1", "2026-12-150", "2026/12/15", "2026-13-01", "2026-02-30", "+026-12-15",
                               "2026-1a-15", "2026-12-15 08"}) {
    SCOPED_TRACE(day);
    auto st = measurement::VisitHourly(*pool_, day, [](const measurement::HourlyFigures&) { ADD_FAILURE(); });
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text, "day must be a date as YYYY-MM-DD");
    EXPECT_EQ(st.error().kind, errors::Kind::Invalid);
  }
  // 2028 is a leap year, so its 29 February must be accepted.
  EXPECT_TRUE(measurement::VisitHourly(*pool_, "2028-02-29", [](const measurement::HourlyFigures&) {}));
}

TEST(Spreadsheet, UnitsInHeadersAndValuesWithTheLanguagesDecimalMark) {
  // The barcode begins like a formula and holds the column separator. In the output an apostrophe
  // goes before it, so that a spreadsheet takes it as text, and quotes go around it, so that the
  // semicolon does not split the cell.
  const Measurement m{.ID = 7,
                      .Barcode = "=1+2;x",
                      .MeasureTime = "2026-12-15 08:00:00",
                      .Weight = 1250,
                      .Long = 400,
                      .Height = 205,
                      .Width = 300,
                      .Photo = "photos/7.png",
                      .IntegrationCompleted = "OK",
                      .VolumetricWeight = 4920,
                      .BillableWeight = 4920};
  // The two cases take the opposite value of each unit setting. 0 means millimetres for
  // MeasureUnits and litres for VolumeUnits, but kilograms for WeightUnits. The volume is 400 x
  // 205 x 300 = 24600000 cubic millimetres, which is 24.6 litres or 0.0246 cubic metres; Russian
  // writes the decimal mark as a comma.
  struct Case {
    const char* what;
    configuration::Configuration config;
    std::string header, row;
  } cases[] = {
      {"grams, millimetres, litres in English",
       {.SystemLanguage = "en", .MeasureUnits = 0, .WeightUnits = 1, .VolumeUnits = 0},
       "uid;barcode;time;weight (g);length (mm);height (mm);width (mm);volume (l);photo;deliveredto1c;"
       "volumetric weight (g);billable weight (g)",
       "7;\"'=1+2;x\";2026-12-15 08:00:00;1250;400;205;300;24.6;photos/7.png;OK;4920;4920"},
      {"kilograms, metres, cubic metres in Russian",
       {.SystemLanguage = "ru", .MeasureUnits = 1, .WeightUnits = 0, .VolumeUnits = 1},
       "Номер;Штрихкод;Время;Вес (кг);Длина (м);Высота (м);Ширина (м);Объём (м³);Фото;Передано в ERP;"
       "Объёмный вес (кг);Оплачиваемый вес (кг)",
       "7;\"'=1+2;x\";2026-12-15 08:00:00;1,25;0,4;0,205;0,3;0,0246;photos/7.png;OK;4,92;4,92"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto form = measurement::SheetFormOf(c.config);
    std::string out;
    measurement::AppendSheetHeader(out, form);
    measurement::AppendSheetRow(out, m, form);
    // The bytes in front are the UTF-8 byte order mark. It comes once, before the header, and both
    // calls append to the same string.
    EXPECT_EQ(out, "\xEF\xBB\xBF" + c.header + "\n" + c.row + "\n");
  }
}

}  // namespace
