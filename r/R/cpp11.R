# The entry points of the compiled code (src/cpp11.cpp).

estimate_ <- function(args) {
  .Call(`_netsize_estimate_`, args)
}

draws_ <- function(table, n, seed) {
  .Call(`_netsize_draws_`, table, n, seed)
}

calibrate_ <- function(args, replicates, ranks, data_prior) {
  .Call(`_netsize_calibrate_`, args, replicates, ranks, data_prior)
}

tolerances_ <- function(args, last) {
  .Call(`_netsize_tolerances_`, args, last)
}

scaleup_estimate_ <- function(args) {
  .Call(`_netsize_scaleup_estimate_`, args)
}

scaleup_calibrate_ <- function(args, replicates) {
  .Call(`_netsize_scaleup_calibrate_`, args, replicates)
}
