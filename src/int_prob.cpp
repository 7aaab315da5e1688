/*
 * Renders doubles and distributions as text. renderDistribution formats its probabilities with
 * formatShortestDouble, so a change to that format also changes every rendered distribution.
 */
#include "netsize/int_prob.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace netsize {

std::string formatShortestDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // Shortest round-trip digits in exponent form tell the decimal exponent.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  // Copied out before the second to_chars reuses buf, since this form is still the fallback.
  std::string scientific(buf, end);
  const auto e_pos = scientific.find('e');
  const int exponent = std::stoi(scientific.substr(e_pos + 1));
  // 0.0001 has exponent -4 and stays plain; 0.00001 is returned as 1e-05.
  if (value != 0.0 && exponent < -4) return scientific;
  auto [fixed_end, fixed_ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (fixed_ec != std::errc{}) return scientific;  // too long for plain form
  return std::string(buf, fixed_end);
}

std::string formatFixed6(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The largest double has 309 digits before the point; with sign, point, six decimals and
  // terminator it takes 318 characters.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%f", value);
  return buf;
}

std::string renderDistribution(const Distribution& d) {
  std::string out = "[";
  for (std::size_t i = 0; i < d.size(); ++i) {
    if (i > 0) out += ' ';
    out += '{';
    out += std::to_string(d[i].N);
    out += ' ';
    out += formatShortestDouble(d[i].p);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace netsize
