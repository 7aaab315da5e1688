/*
 * Turns doubles and distributions into text. renderDistribution formats each mass through
 * formatShortestDouble, which wraps appendShortestDouble; the latter appends to the caller's
 * string, so one string can collect many values. formatFixed6 stands apart and goes through
 * snprintf.
 */
#include "model/int_prob.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace netsize {

void appendShortestDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // Shortest round-trip digits in exponent form tell the decimal exponent;
  // no allocation, since the samples file writes millions of these.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* e = std::find(buf, end, 'e');
  int exponent = 0;
  // from_chars rejects a leading plus sign, so it is stepped over, while a minus is kept: "1e-05"
  // gives -5.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  if (value != 0.0 && exponent < -4) {
    out.append(buf, end);
    return;
  }
  char fixed[64];
  const auto [fixed_end, fixed_ec] = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
  // 1e100 needs 101 characters in plain form, more than the buffer holds, so it comes out as
  // "1e+100".
  if (fixed_ec != std::errc{}) {
    out.append(buf, end);  // too long for plain form
    return;
  }
  out.append(fixed, fixed_end);
}

std::string formatShortestDouble(double value) {
  std::string out;
  appendShortestDouble(out, value);
  return out;
}

std::string formatFixed6(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Room for the largest double: 309 digits before the point, plus sign and decimals.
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
