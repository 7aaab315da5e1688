ns_estimate <- function(data = NULL, observed = NULL, known = NULL, population = NULL, hidden = NULL,
                        column = NULL, categories = 4, match_probability = 1 / 365, tolerance = 3,
                        candidates = 100000, surveys = 10000, seed = 0, threads = NULL,
                        bins = c(16, 32, 64, 128, 256, 512, 1024, 2048), prior = "uniform",
                        weights = "simulated", sampler = "prior", target_error = NULL, max_candidates = NULL, summary = TRUE, progress = interactive()) {
  refuse_scale_up(known, population, hidden)
  if (!is.null(observed) && missing(categories)) categories <- length(observed)
  if (!is.null(observed) && length(observed) != categories) {
    refuse("categories", categories, sprintf("the number of observed counts (%d)", length(observed)))
  }
  source <- if (is.null(data)) "" else paste(deparse(substitute(data), width.cutoff = 60L)[1], collapse = "")
  args <- run_arguments(data, observed, column, categories, match_probability, tolerance, candidates, surveys,
                        seed, threads, bins, prior, weights, sampler, target_error, max_candidates, summary,
                        progress, source)
  result <- estimate_(args)
  if (!is.null(result$error)) stop(netsize_error(result$error, result$status))
  for (line in result$messages) message(sub("\n$", "", line))
  new_fit(result, args, match.call())
}

new_fit <- function(result, args, call) {
  names(result$shares) <- result$bins
  if (!is.null(result$summary)) {
    result$summary$bins <- as.data.frame(result$summary$bins)
  }
  if (!is.null(result$table)) colnames(result$table$masses) <- result$bins
  settings <- args[c("tolerance", "candidates", "surveys", "seed", "prior", "weights", "sampler",
                     "target_error", "max_candidates", "match_probability")]
  structure(c(result, list(settings = settings, call = call)), class = "netsize_fit")
}
