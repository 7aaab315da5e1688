// Whole-run results from an independent implementation of the model.
#pragma once

namespace netsize::testing {

// 100,000 candidates of 10,000 surveys each.
inline constexpr const char* kDefaultRunReport =
    "\n"
    "| Num people known | % |\n"
    "| ---- | ----- |\n"
    "|   16 |  7.2% | \n"
    "|   32 |  8.6% | \n"
    "|   64 | 11.0% | \n"
    "|  128 | 15.7% | \n"
    "|  256 | 21.9% | \n"
    "|  512 | 22.6% | \n"
    "| 1024 |  9.5% | \n"
    "| 2048 |  3.4% | \n";
// About one candidate in six. The count and the total below are exact integers, while the table's
// shares are rounded to one decimal and add up to 99.9, so small differences may show here first.
inline constexpr long long kDefaultRunPositiveCandidates = 16'695;
inline constexpr long long kDefaultRunTotalWeight = 262'652;

// 320 candidates (32 workers of 10), 1,000 surveys each.
inline constexpr const char* kReducedRunReport =
    "\n"
    "| Num people known | % |\n"
    "| ---- | ----- |\n"
    "|   16 |  8.5% | \n"
    "|   32 |  7.8% | \n"
    "|   64 | 12.0% | \n"
    "|  128 | 16.2% | \n"
    "|  256 | 20.7% | \n"
    "|  512 | 19.4% | \n"
    "| 1024 | 13.2% | \n"
    "| 2048 |  2.3% | \n";
// Few enough that a single candidate can shift the table visibly; the rounded shares above add up
// to 100.1.
inline constexpr long long kReducedRunPositiveCandidates = 23;
inline constexpr long long kReducedRunTotalWeight = 95;

}  // namespace netsize::testing
