/*
 * Checks how a plot's path selects its format and how SVG text becomes a PNG; what is expected of
 * PNG depends on whether the build supports it.
 */
#include "report/plot_file.h"

#include <gtest/gtest.h>

namespace netsize {
namespace {

TEST(PlotFile, TheNamesExtensionChoosesTheFormat) {
  // Without PNG support a .png path has no format, just like .pdf.
  const std::optional<PlotFormat> png =
      pngPlotsAvailable() ? std::optional<PlotFormat>(PlotFormat::png) : std::nullopt;
  const struct {
    const char* path;
    std::optional<PlotFormat> format;
  } cases[] = {
      {"shares.svg", PlotFormat::svg}, {"SHARES.SVG", PlotFormat::svg}, {"shares", PlotFormat::svg},
      {"run.v2/shares", PlotFormat::svg},  // a dot in a directory is no extension
      {".plot", PlotFormat::svg},          // nor is a hidden file's leading dot
      {"shares.png", png},             {"shares.Png", png},             {"shares.pdf", std::nullopt},
      {"shares.svg.gz", std::nullopt},
  };
  // Only the last extension counts, in either case: "shares.svg.gz" is judged by .gz.
  for (const auto& c : cases) EXPECT_EQ(plotFormatOf(c.path), c.format) << c.path;
}

TEST(PlotFile, PngIsTheSvgDrawnAtTwiceItsSize) {
  if (!pngPlotsAvailable()) GTEST_SKIP() << "built without librsvg";
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"20\"><rect width=\"30\" height=\"20\" "
      "fill=\"red\"/></svg>";
  std::string png;
  std::string error;
  ASSERT_TRUE(svgToPng(svg, png, error)) << error;
  // Signature 8 bytes, chunk length 4, chunk type 4, then width and height of 4 each: 24.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // The explicit length keeps the zero bytes, at which the literal would otherwise end.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x3c\0\0\0\x28", 8));  // 60 x 40
  EXPECT_FALSE(svgToPng("not an svg", png, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace netsize
