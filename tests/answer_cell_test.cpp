/*
 * Pins down how the text of one survey cell is read. The first test sends a table of cells through
 * parseAnswerCell and compares kind and count; the second passes parsed cells on to answerRefusal
 * and compares the whole message for each of the three refused kinds.
 */
#include "input/answer_cell.h"

#include <gtest/gtest.h>

#include <string>

namespace netsize {
namespace {

// The count is checked for every kind, so a cell that is missing or refused must leave it at 0.
// Counts from 9223372036854775808 up are expected as kAnswerCountCap, not as a refusal, while
// 9223372036854775806 must still come out exact.
struct CellCase {
  const char* text;
  AnswerKind kind;
  std::int64_t count;
};

// Every way R, pandas and spreadsheets write a whole count is a count;
// only a value that is not whole is fractional.
const CellCase kCells[] = {
    {"0", AnswerKind::count, 0},
    {"007", AnswerKind::count, 7},
    {" 3\t", AnswerKind::count, 3},
    {"0.0", AnswerKind::count, 0},
    {"2.000", AnswerKind::count, 2},
    {"2.", AnswerKind::count, 2},
    {".0", AnswerKind::count, 0},
    {"+4", AnswerKind::count, 4},
    {"-0.0", AnswerKind::count, 0},
    {"1e3", AnswerKind::count, 1000},
    {"1.5E1", AnswerKind::count, 15},
    {"2500e-2", AnswerKind::count, 25},
    {"1e+2", AnswerKind::count, 100},
    {"999999999999999999", AnswerKind::count, 999'999'999'999'999'999},
    {"9.2e18", AnswerKind::count, 9'200'000'000'000'000'000},
    {"9223372036854775806", AnswerKind::count, 9'223'372'036'854'775'806},
    {"9223372036854775808", AnswerKind::count, kAnswerCountCap},
    {"99999999999999999999999", AnswerKind::count, kAnswerCountCap},
    {"1e999999999999", AnswerKind::count, kAnswerCountCap},
    {"", AnswerKind::missing, 0},
    {"  ", AnswerKind::missing, 0},
    {"NA", AnswerKind::missing, 0},
    {"1.5", AnswerKind::fractional, 0},
    {"0.0001", AnswerKind::fractional, 0},
    {"15e-1", AnswerKind::fractional, 0},
    {"1e-999999999999", AnswerKind::fractional, 0},
    {"-2", AnswerKind::negative, 0},
    {"-0.5", AnswerKind::negative, 0},
    {"two", AnswerKind::not_a_number, 0},
    {"1,5", AnswerKind::not_a_number, 0},
    {"1e", AnswerKind::not_a_number, 0},
    {".", AnswerKind::not_a_number, 0},
    {"e3", AnswerKind::not_a_number, 0},
    {"1 2", AnswerKind::not_a_number, 0},
    {"0x10", AnswerKind::not_a_number, 0},
    {"inf", AnswerKind::not_a_number, 0},
    {"na", AnswerKind::not_a_number, 0},
};

TEST(AnswerCell, ReadsCountsMissingAnswersAndRefusals) {
  for (const CellCase& c : kCells) {
    const AnswerCell cell = parseAnswerCell(c.text);
    // Quoting the cell in the failure message tells the rows apart and makes blank cells visible.
    EXPECT_EQ(cell.kind, c.kind) << '"' << c.text << '"';
    EXPECT_EQ(cell.count, c.count) << '"' << c.text << '"';
  }
}

TEST(AnswerCell, RefusalSaysWhatIsWrongAndShowsTheCell) {
  // The text goes in beside the parsed cell, and the message must quote it as written.
  EXPECT_EQ(answerRefusal(parseAnswerCell("1.5"), "1.5"),
            std::string("a fractional answer (not a whole number) \"1.5\"; ") + kAcceptedAnswers);
  EXPECT_EQ(answerRefusal(parseAnswerCell("-1"), "-1"), std::string("a negative answer \"-1\"; ") + kAcceptedAnswers);
  // A control byte is the exception: it must appear as the four printable characters \x1b.
  EXPECT_EQ(answerRefusal(parseAnswerCell("\x1b"), "\x1b"),
            std::string("an answer that is not a number \"\\x1b\"; ") + kAcceptedAnswers);
}

}  // namespace
}  // namespace netsize
