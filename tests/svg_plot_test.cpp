#include "report/svg_plot.h"

#include <gtest/gtest.h>

#include "posterior_fixture.h"

namespace netsize {
namespace {

std::size_t countOf(const std::string& text, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

TEST(SvgPlot, AxisTopIsARoundNumberAtOrAboveTheLargestShare) {
  struct Case {
    double largest;
    double top;
  };
  for (const Case& c : {Case{24.6, 25}, Case{100, 100}, Case{7.66, 8}, Case{0.3, 0.3}, Case{31, 40}, Case{0, 10}}) {
    EXPECT_DOUBLE_EQ(shareAxisTop(c.largest), c.top) << c.largest;
  }
}

TEST(SvgPlot, BarsWhiskersAndLabels) {
  const PosteriorSummary s = summarizePosterior(testing::handTable(), testing::kHandSurveys);
  const std::string svg = renderSvgPlot(s, WeightKind::simulated);
  EXPECT_EQ(svg.rfind("<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  // A background and eight bars (the zero-share bins have zero height).
  EXPECT_EQ(countOf(svg, "<rect"), 9u);
  EXPECT_EQ(countOf(svg, "fill=\"#5b8db8\""), 8u);
  for (const char* label : {">16<", ">2048<", "Number of people known", "Share of the bin", ">65.6%<",
                            ">34.4%<", "5 candidates, 3 with a positive weight", "simulated weights"}) {
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
  // Bin 16's whisker spans 25% to 100% on an axis of 0 to 100%: from
  // y = 390 - 0.25 * 290 to y = 100, at its bar's centre, a tenth of a band
  // (645 / 8 / 10 wide) left of the first band's centre 130.3.
  EXPECT_NE(svg.find("<line x1=\"123.9\" y1=\"317.5\" x2=\"123.9\" y2=\"100.0\""), std::string::npos);
  // The mean's label is in the row under the bins, not over the whisker.
  EXPECT_NE(svg.find("<text x=\"130.3\" y=\"428.0\""), std::string::npos);
  // Without the prior's figures, no prior band and no prior average.
  EXPECT_EQ(svg.find("fill=\"#d9d9d9\""), std::string::npos);
  EXPECT_NE(svg.find(">Average number of people known: 21.5 (90% interval 16.0 to 28.0)<"), std::string::npos);
}

// With the prior beside the posterior: a grey band and mean per bin, the
// prior's average, and the run's provenance in the footer, as text.
TEST(SvgPlot, PriorBandsAverageAndProvenance) {
  PosteriorSummary s = summarizePosterior(testing::handTable(), testing::kHandSurveys);
  addPriorComparison(s, testing::handPrior());
  const std::string svg =
      renderSvgPlot(s, WeightKind::exact, "data: file a&b<1>.csv; prior: uniform; " + std::string(150, 'x'));
  EXPECT_EQ(countOf(svg, "fill=\"#d9d9d9\""), 8u);
  EXPECT_EQ(countOf(svg, "stroke=\"#666\""), 8u);
  EXPECT_NE(svg.find("; prior 510.0 (100.0 to 1200.0)<"), std::string::npos);
  EXPECT_NE(svg.find(">data: file a&amp;b&lt;1&gt;.csv; prior: uniform;<"), std::string::npos);
  EXPECT_NE(svg.find(">" + std::string(150, 'x') + "<"), std::string::npos);  // wrapped onto a line of its own
}

TEST(SvgPlot, NoWeightSaysSoInsteadOfBars) {
  const PosteriorSummary s = summarizePosterior(ResultTable(3), 10);
  const std::string svg = renderSvgPlot(s, WeightKind::simulated);
  EXPECT_EQ(countOf(svg, "fill=\"#5b8db8\""), 0u);
  EXPECT_NE(svg.find("No candidate has a positive weight"), std::string::npos);
}

}  // namespace
}  // namespace netsize
