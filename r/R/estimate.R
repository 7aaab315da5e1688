ns_estimate <- function(data = NULL, observed = NULL, known = NULL, population = NULL, hidden = NULL,
                        column = NULL, categories = 4, match_probability = 1 / 365, tolerance = 3,
                        candidates = 100000, surveys = 10000, seed = 0, threads = NULL,
                        bins = c(16, 32, 64, 128, 256, 512, 1024, 2048), prior = "uniform",
                        weights = "simulated", sampler = "prior", target_error = NULL, max_candidates = NULL,
                        summary = TRUE, format = "markdown", progress = interactive(),
                        top_code = NULL, id_column = NULL, holdout = FALSE) {
  if (!is.null(known) || !is.null(population) || !is.null(hidden)) {
    given <- names(match.call())[-1]
    refuse_one_question_arguments(setdiff(given, "weights"))
    if (!identical(weights, "simulated") && !identical(weights, "exact")) refuse("weights", weights, "exact")
    args <- scale_up_arguments(data, known, population, hidden, top_code, id_column,
                               bins = if (missing(bins)) "" else bins,
                               prior = if (missing(prior)) "lognormal" else prior,
                               sampler = if (missing(sampler)) "smc" else sampler,
                               candidates = if (missing(candidates)) 2000 else candidates,
                               seed, threads, summary, holdout, format, progress)
    result <- scaleup_estimate_(args)
    if (!is.null(result$error)) stop(netsize_error(result$error, result$status))
    for (line in result$messages) message(sub("\n$", "", line))
    return(new_scale_up_fit(result, args, match.call()))
  }
  refuse_scale_up_only(top_code, id_column, holdout)
  if (!is.null(observed) && missing(categories)) categories <- length(observed)
  if (!is.null(observed) && length(observed) != categories) {
    refuse("categories", categories, sprintf("the number of observed counts (%d)", length(observed)))
  }
  source <- if (is.null(data)) "" else paste(deparse(substitute(data), width.cutoff = 60L)[1], collapse = "")
  range <- tolerance_range(tolerance)
  args <- run_arguments(data, observed, column, categories, match_probability, range[1], candidates, surveys,
                        seed, threads, bins, prior, weights, sampler, target_error, max_candidates, summary,
                        format, progress, source)
  if (length(range) > 1) {
    args$keep_table <- FALSE
    result <- tolerances_(args, range[2])
  } else {
    result <- estimate_(args)
  }
  if (!is.null(result$error)) stop(netsize_error(result$error, result$status))
  for (line in result$messages) message(sub("\n$", "", line))
  if (length(range) > 1) new_tolerances(result, args, match.call()) else new_fit(result, args, match.call())
}

# A tolerance, or a range of them (consecutive whole numbers, as 0:4): its
# first and last.
tolerance_range <- function(tolerance) {
  if (length(tolerance) <= 1) return(whole_number(tolerance, "tolerance"))
  values <- whole_numbers(tolerance, "tolerance")
  if (any(diff(values) != 1)) {
    refuse("tolerance", tolerance, "a whole number, or a range of consecutive whole numbers such as 0:4")
  }
  c(values[1], values[length(values)])
}

# The fits of a tolerance range, one per tolerance, on the same candidates.
new_tolerances <- function(result, args, call) {
  fits <- lapply(seq_along(result$tolerances), function(i) {
    one <- result$posteriors[[i]]
    one$survey <- result$survey
    one$messages <- character()
    one_args <- args
    one_args$tolerance <- result$tolerances[i]
    new_fit(one, one_args, call)
  })
  names(fits) <- result$tolerances
  structure(list(tolerances = result$tolerances, fits = fits, messages = result$messages, report = result$report,
                 call = call),
            class = "netsize_tolerances")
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
