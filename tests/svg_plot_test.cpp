#include "netsize/svg_plot.h"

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
  for (const char* label : {">16<", ">2048<", "Number of people known", "Posterior share of the bin", ">65.6%<",
                            ">34.4%<", "5 candidates, 3 with a positive weight", "simulated weights"}) {
    EXPECT_NE(svg.find(label), std::string::npos) << label;
  }
  // Bin 16's whisker spans 25% to 100% on an axis of 0 to 100%: from
  // y = 370 - 0.25 * 290 to y = 80, at the centre of the first of eight bands.
  EXPECT_NE(svg.find("<line x1=\"130.3\" y1=\"297.5\" x2=\"130.3\" y2=\"80.0\""), std::string::npos);
}

TEST(SvgPlot, NoWeightSaysSoInsteadOfBars) {
  const PosteriorSummary s = summarizePosterior(ResultTable(3), 10);
  const std::string svg = renderSvgPlot(s, WeightKind::simulated);
  EXPECT_EQ(countOf(svg, "fill=\"#5b8db8\""), 0u);
  EXPECT_NE(svg.find("No candidate has a positive weight"), std::string::npos);
}

}  // namespace
}  // namespace netsize
