#include "app/error_report.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/error.h"

namespace vorta {
namespace {

TEST(WithFullStop, AppendsAStopOnlyAfterCharactersAboveTheFullStop) {
  struct Case {
    const char* message;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"Table not found", "Table not found."},
      {"column 7", "column 7."},
      {"done.", "done."},
      {"contacta a soporte!", "contacta a soporte!"},
      {"(see log)", "(see log)"},
      {"trailing blank ", "trailing blank "},
      {"a comma,", "a comma,"},
      {"ends in a colon:", "ends in a colon:."},
      {"caf\xC3\xA9", "caf\xC3\xA9."},
  };
  for (const Case& c : cases) EXPECT_EQ(WithFullStop(c.message), c.shown) << c.message;
}

TEST(ErrorBoxText, ShowsTheInnermostNonEmptyMessage) {
  std::exception_ptr failure;
  try {
    try {
      try {
        throw Error("tbl_app_kardex.Precio: not a decimal");
      } catch (...) {
        std::throw_with_nested(Error(""));
      }
    } catch (...) {
      std::throw_with_nested(Error("sales export"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  EXPECT_EQ(ErrorBoxText(failure), "tbl_app_kardex.Precio: not a decimal.");
}

TEST(ErrorBoxText, SkipsAnEmptyInnermostMessage) {
  std::exception_ptr failure;
  try {
    try {
      throw std::runtime_error("");
    } catch (...) {
      std::throw_with_nested(Error("outbox folder /x: No such file or directory"));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  EXPECT_EQ(ErrorBoxText(failure), "outbox folder /x: No such file or directory.");
}

}  // namespace
}  // namespace vorta
