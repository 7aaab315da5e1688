/*
 * Decides from a file name whether a plot is written as SVG or PNG, and produces the bytes.
 * plotFileBytes asks plotFormatOf for the format and either copies the SVG or passes it to
 * svgToPng, which draws it with librsvg on a cairo surface. Builds without librsvg keep the same
 * functions, but there .png is refused and svgToPng fails with a message.
 */
#include "report/plot_file.h"

#include <algorithm>
#include <cctype>

#if NETSIZE_HAVE_PNG
#include <cairo.h>
#include <librsvg/rsvg.h>
#endif

namespace netsize {
namespace {

// The directory part is cut off first, so the dot in "out.d/shares" is not taken for an extension.
// "plots/Shares.PNG" gives "png"; "shares." and ".png" give an empty string, which plotFormatOf
// treats as SVG.
std::string lowerExtension(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  // The parameter is unsigned char because tolower is undefined for negative values, which a plain
  // char can hold.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

#if NETSIZE_HAVE_PNG
// cairo may deliver the image in several pieces, so each call appends to the string passed as
// closure.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
#endif

}  // namespace

bool pngPlotsAvailable() { return NETSIZE_HAVE_PNG != 0; }

std::optional<PlotFormat> plotFormatOf(std::string_view path) {
  const std::string extension = lowerExtension(path);
  if (extension.empty() || extension == "svg") return PlotFormat::svg;
  if (extension == "png" && pngPlotsAvailable()) return PlotFormat::png;
  return std::nullopt;
}

std::string expectedPlotName() {
  if (pngPlotsAvailable()) return "a file name ending in .svg or .png, the format the plot is written in";
  return "a file name ending in .svg, the format the plot is written in (this netsize was built without librsvg, "
         "so it writes no PNG; rsvg-convert turns the SVG into one)";
}

bool svgToPng(const std::string& svg, std::string& png, std::string& error) {
#if NETSIZE_HAVE_PNG
  // Doubles both sides: a 400 by 300 drawing becomes 800 by 600 pixels.
  constexpr double kScale = 2;
  GError* failure = nullptr;
  RsvgHandle* handle =
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &failure);
  if (handle == nullptr) {
    error = failure != nullptr ? failure->message : "the SVG cannot be read";
    if (failure != nullptr) g_error_free(failure);
    return false;
  }
  double width = 0;
  double height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) width = height = 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width * kScale),
                                                        static_cast<int>(height * kScale));
  cairo_t* cr = cairo_create(surface);
  const RsvgRectangle viewport{0, 0, width * kScale, height * kScale};
  const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &failure) != 0;
  cairo_destroy(cr);
  png.clear();
  // The string was cleared first because the callback just appends; encoding is skipped if drawing
  // failed.
  const bool written = drawn && cairo_surface_write_to_png_stream(surface, appendToString, &png) == CAIRO_STATUS_SUCCESS;
  if (!drawn) {
    // The message belongs to the GError, so it is copied before g_error_free below.
    error = failure != nullptr ? failure->message : "the SVG cannot be drawn";
  } else if (!written) {
    error = "cairo cannot encode the PNG";
  }
  if (failure != nullptr) g_error_free(failure);
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return written;
#else
  (void)svg;
  (void)png;
  error = "this netsize was built without librsvg";
  return false;
#endif
}

// A name plotFormatOf refuses is not png either and gets the SVG, so callers check the name first.
bool plotFileBytes(const std::string& svg, std::string_view path, std::string& bytes, std::string& error) {
  if (plotFormatOf(path) == PlotFormat::png) return svgToPng(svg, bytes, error);
  bytes = svg;
  return true;
}

}  // namespace netsize
