# Simulation-based calibration of a run's settings: netsize calibrate.

ns_calibrate <- function(data = NULL, observed = NULL, known = NULL, population = NULL, hidden = NULL,
                         column = NULL, categories = 4, match_probability = 1 / 365, tolerance = 3,
                         candidates = 100000, surveys = 10000, seed = 0, threads = NULL,
                         bins = c(16, 32, 64, 128, 256, 512, 1024, 2048), prior = "uniform",
                         weights = "simulated", sampler = "prior", replicates = 200, ranks = 99, data_prior = NULL,
                         format = "markdown", progress = interactive(), top_code = NULL, id_column = NULL) {
  if (!is.null(known) || !is.null(population) || !is.null(hidden)) {
    refuse_one_question_arguments(setdiff(names(match.call())[-1], "weights"))
    args <- scale_up_arguments(data, known, population, hidden, top_code, id_column,
                               bins = if (missing(bins)) "" else bins,
                               prior = if (missing(prior)) "lognormal" else prior,
                               sampler = if (missing(sampler)) "smc" else sampler,
                               candidates = if (missing(candidates)) 2000 else candidates,
                               seed, threads, summary = FALSE, holdout = FALSE, format, progress)
    result <- scaleup_calibrate_(args, whole_number(if (missing(replicates)) 50 else replicates, "replicates"))
    if (!is.null(result$error)) stop(netsize_error(result$error, result$status))
    result$quantities <- as.data.frame(result$quantities)
    return(structure(c(result, list(call = match.call())), class = "netsize_scaleup_calibration"))
  }
  refuse_scale_up_only(top_code, id_column, FALSE)
  if (!is.null(observed) && missing(categories)) categories <- length(observed)
  if (!is.null(observed) && length(observed) != categories) {
    refuse("categories", categories, sprintf("the number of observed counts (%d)", length(observed)))
  }
  source <- if (is.null(data)) "" else paste(deparse(substitute(data), width.cutoff = 60L)[1], collapse = "")
  args <- run_arguments(data, observed, column, categories, match_probability, tolerance, candidates, surveys,
                        seed, threads, bins, prior, weights, sampler, NULL, NULL, FALSE, format, progress,
                        source)
  args$keep_table <- FALSE
  replicates <- whole_number(replicates, "replicates")
  ranks <- whole_number(ranks, "ranks")
  data_prior <- if (is.null(data_prior)) "" else one_string(data_prior, "data_prior")
  result <- calibrate_(args, replicates, ranks, data_prior)
  if (!is.null(result$error)) stop(netsize_error(result$error, result$status))
  result$quantities <- as.data.frame(result$quantities)
  rownames(result$bars) <- result$quantities$quantity
  structure(c(result, list(call = match.call())), class = "netsize_calibration")
}

print.netsize_calibration <- function(x, ...) {
  cat(x$report)
  invisible(x)
}

as.data.frame.netsize_calibration <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$quantities
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# The rank histogram of each quantity against the count a calibrated
# posterior expects in every bar.
plot.netsize_calibration <- function(x, ...) {
  q <- x$quantities
  n <- nrow(q)
  cols <- ceiling(sqrt(n))
  old <- graphics::par(mfrow = c(ceiling(n / cols), cols), mar = c(2.5, 2.5, 2.5, 0.5))
  on.exit(graphics::par(old))
  expected <- (x$replicates - x$without_weight) / ncol(x$bars)
  colours <- c(pass = "grey60", warn = "orange", fail = "firebrick")
  for (i in seq_len(n)) {
    graphics::barplot(x$bars[i, ], col = colours[[q$verdict[i]]], border = NA,
                      ylim = c(0, max(x$bars) * 1.1), main = sprintf("%s: %s", q$quantity[i], q$verdict[i]),
                      cex.main = 0.9, ...)
    graphics::abline(h = expected, lty = 2)
  }
  invisible(x)
}
