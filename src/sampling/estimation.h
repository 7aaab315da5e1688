// The estimation run from its settings to its posterior, in the order the
// data flow: the settings (run_settings.h), the plan of workers, streams
// and tasks (run_plan.h), the threads that carry it out (scheduler.h), and
// the posterior of the weighed table (posterior.h).
//
//   netsize::EstimationConfig config;                 // the default run
//   netsize::ResultTable table = netsize::runEstimation(config);
//   std::vector<double> shares = netsize::posteriorShares(table);
#pragma once

#include "posterior/posterior.h"
#include "engine/result_table.h"
#include "engine/run_plan.h"
#include "engine/run_settings.h"
#include "engine/scheduler.h"
