#include <cstdio>

#include "netsize/estimation.h"

int main() {
  const netsize::EstimationConfig config;
  const netsize::ResultTable table = netsize::runEstimation(config);
  std::fputs(netsize::formatReport(netsize::posteriorShares(table)).c_str(), stdout);
  return 0;
}
