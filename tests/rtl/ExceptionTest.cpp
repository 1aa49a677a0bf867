/*
 * Throws errors of several kinds and checks, from inside the catch block, the Exception that
 * ReportCurrentException hands to its callback. A second test lets the callback itself throw.
 */
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "Exception.h"

TEST(ReportCurrentException, NamesTheErrorInFlight) {
  struct TRow {
    const char* name;
    std::function<void()> raise;
    std::u16string_view message;
    bool outOfRange;  // arrives as the EArgumentOutOfRangeException it was
  };
  const TRow rows[] = {
      {"an Exception as itself", [] { throw Exception(u"Cannot open file \"a<b\""); },
       u"Cannot open file \"a<b\"", false},
      {"a derived Exception keeps its class", [] { throw EArgumentOutOfRangeException(); },
       u"Argument out of range", true},
      {"out of memory", [] { throw std::bad_alloc(); }, u"Out of memory", false},
      {"a standard error by its UTF-8 text", [] { throw std::runtime_error("caf\xC3\xA9"); },
       u"caf\u00E9", false},
      {"anything else", [] { throw 42; }, u"Unknown error", false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Counted in the callback because the expectations there check nothing if it isn't called; the
    // count also catches a second report.
    int reports = 0;
    try {
      row.raise();
    } catch (...) {
      ReportCurrentException([&](const Exception& AError) {
        ++reports;
        EXPECT_EQ(AError.Message(), row.message);
        // The cast looks at the runtime class behind the base reference, so a report sliced to a
        // plain Exception would fail the derived row.
        EXPECT_EQ(dynamic_cast<const EArgumentOutOfRangeException*>(&AError) != nullptr,
                  row.outOfRange);
      });
    }
    EXPECT_EQ(reports, 1);
  }
}

TEST(ReportCurrentException, AnErrorOfTheReportPassesOn) {
  try {
    throw std::bad_alloc();
  } catch (...) {
    // The callback throws while bad_alloc is still being handled, and logic_error must come out.
    EXPECT_THROW(
        ReportCurrentException([](const Exception&) { throw std::logic_error("report failed"); }),
        std::logic_error);
  }
}
