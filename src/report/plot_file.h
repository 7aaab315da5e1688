// What a --plot file is written as, chosen by its name: "shares.png" is a
// PNG image (rendered from the SVG through librsvg and cairo, when the
// build found them), "shares.svg" or a name without an extension the SVG
// itself; any other extension is refused, so that a file never holds
// another format than its name says.
//
//   const std::optional<PlotFormat> format = plotFormatOf(path);  // nullopt: refused
//   std::string bytes = svg;
//   if (*format == PlotFormat::png && !svgToPng(svg, bytes, error)) ...
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace netsize {

enum class PlotFormat { svg, png };

// Whether this build writes PNG plots (it was built with librsvg).
bool pngPlotsAvailable();

// The format a plot at path is written in; nullopt for an extension other
// than .svg and .png (either case), or .png in a build without PNG plots.
std::optional<PlotFormat> plotFormatOf(std::string_view path);

// What a refused --plot path is expected to be, for its message.
std::string expectedPlotName();

// The PNG image of svg, rendered at twice its size for sharp text; false
// with error set when the renderer cannot read the SVG.
bool svgToPng(const std::string& svg, std::string& png, std::string& error);

// svg as a plot at path is written: itself, or its PNG image.
bool plotFileBytes(const std::string& svg, std::string_view path, std::string& bytes, std::string& error);

}  // namespace netsize
