// Prints the reduced built-in run's table through the installed library,
// and a refusal's status, as a program of another project would.
#include <netsize/netsize.h>

#include <cstdio>

int main() {
  netsize::api::Settings settings;
  settings.candidates = 320;
  settings.surveys = 1000;
  std::fputs(netsize::api::estimate(settings).report.c_str(), stdout);
  settings.candidates = 0;
  try {
    netsize::api::estimate(settings);
  } catch (const netsize::api::Error& e) {
    return e.exit_status() == 64 ? 0 : 1;
  }
  return 1;
}
