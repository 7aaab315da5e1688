/*
 * Finds the names of settings by scanning the header's tables, and resolves a thread count of 0.
 */
#include "engine/run_settings.h"

#include "engine/scheduler.h"

namespace netsize {

std::string_view weightKindName(WeightKind kind) {
  for (const auto& [name, value] : kWeightKindNames) {
    if (value == kind) return name;
  }
  return "unknown";
}

std::string_view samplerName(Sampler sampler) {
  for (const auto& [name, value] : kSamplerNames) {
    if (value == sampler) return name;
  }
  return "unknown";
}

// At least 1 either way, which weighEntries needs as the upper bound of its clamp.
unsigned threadsOf(const EstimationConfig& config) {
  return config.threads == 0 ? usableProcessors() : config.threads;
}

}  // namespace netsize
