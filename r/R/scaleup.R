# Network scale-up surveys: a data frame with a column per group, the known
# groups' sizes, the population and the hidden groups, estimated as the
# command line estimates its --responses and --known-populations files.

# The arguments of a one-question survey that a scale-up survey has no use
# for: an error naming the first one given (given: the names of the
# arguments the call gave).
refuse_one_question_arguments <- function(given) {
  unused <- intersect(given, c("observed", "column", "categories", "match_probability", "tolerance", "surveys",
                               "target_error", "max_candidates", "ranks", "data_prior"))
  if (length(unused) > 0) {
    stop(netsize_error(sprintf(paste0(
      "netsize: %s is not accepted with known: a scale-up survey's questions are data's columns, named by known ",
      "and hidden, weighed by their exact likelihood"), unused[1])))
  }
}

# The known groups' names and sizes: a named vector, or a data frame with
# columns name and size.
known_sizes <- function(known) {
  if (is.data.frame(known)) {
    if (!all(c("name", "size") %in% names(known))) {
      refuse("known", paste(names(known), collapse = ","), "a data frame with columns name and size")
    }
    return(list(names = as.character(known$name), sizes = as.double(known$size)))
  }
  if (!is.numeric(known) || is.null(names(known)) || anyNA(names(known))) {
    refuse("known", known, "a named vector of group sizes, or a data frame with columns name and size")
  }
  list(names = names(known), sizes = as.double(known))
}

# The settings of a scale-up run, as the compiled code reads them.
scale_up_arguments <- function(data, known, population, hidden, top_code, id_column, bins, prior, sampler,
                               candidates, seed, threads, summary, holdout, format, progress) {
  if (is.null(data) || is.null(known) || is.null(population)) {
    missing <- c("data", "known", "population")[c(is.null(data), is.null(known), is.null(population))]
    stop(netsize_error(sprintf("netsize: a scale-up survey needs data, known and population; %s is not given",
                               missing[1])))
  }
  if (!is.data.frame(data)) refuse("data", class(data)[1], "a data frame of respondents, a column per question")
  # Text (ids, or answers the library refuses by name) as text, the rest as
  # counts with NA for no answer.
  columns <- lapply(data, function(x) {
    if (is.factor(x) || is.character(x)) as.character(x) else as.double(x)
  })
  sizes <- known_sizes(known)
  if (is.numeric(bins)) bins <- paste(format(whole_numbers(bins, "bins"), scientific = FALSE, trim = TRUE),
                                      collapse = ",")
  list(columns = columns, known_names = sizes$names, known_sizes = sizes$sizes,
       population = whole_number(population, "population"),
       hidden = if (is.null(hidden)) character() else as.character(hidden),
       top_code = whole_number(top_code, "top_code", null_ok = TRUE),
       id_column = if (is.null(id_column)) "" else one_string(id_column, "id_column"),
       bins = one_string(bins, "bins"), prior = one_string(prior, "prior"), sampler = one_string(sampler, "sampler"),
       candidates = whole_number(candidates, "candidates"), seed = seed_of(seed),
       threads = nonnegative_whole_number(threads, "threads", null_ok = TRUE),
       summary = one_flag(summary, "summary"), holdout = one_flag(holdout, "holdout"),
       format = one_string(format, "format"), progress = one_flag(progress, "progress"))
}

new_scale_up_fit <- function(result, args, call) {
  names(result$shares) <- result$degrees
  result$hidden <- as.data.frame(result$hidden)
  result$respondents <- as.data.frame(result$respondents)
  result$holdout <- as.data.frame(result$holdout)
  result$checks <- as.data.frame(result$checks)
  settings <- args[c("population", "hidden", "top_code", "bins", "prior", "sampler", "candidates", "seed")]
  if (!nzchar(settings$bins)) settings$bins <- "1..10000:64"
  structure(c(result, list(settings = settings, call = call)), class = c("netsize_scaleup_fit", "netsize_fit"))
}

scale_up_made_with <- function(x) {
  s <- x$settings
  unit <- if (s$sampler == "smc") "particles" else "candidates"
  sprintf("%d respondents in a population of %s, hidden %s; degrees %s; prior %s; exact weights; sampler %s, %s %s; seed %s",
          nrow(x$respondents), format(s$population, scientific = FALSE), if (length(s$hidden)) paste(s$hidden, collapse = ", ") else "none",
          s$bins, s$prior, s$sampler, format(s$candidates, scientific = FALSE), unit, s$seed)
}

print.netsize_scaleup_fit <- function(x, ...) {
  cat("netsize scale-up posterior:", scale_up_made_with(x), "\n\n")
  d <- x$average_degree
  cat(sprintf("average degree %.1f (90%% interval %.1f to %.1f)\n", d$mean, d$low, d$high))
  if (nrow(x$hidden) > 0) {
    cat("\nhidden groups:\n")
    print(hidden(x), row.names = FALSE)
  }
  invisible(x)
}

# The figures as data frames: the degrees' (average and median, against the
# prior), the hidden groups', the hold-out check's and the predictive check's.
summary.netsize_scaleup_fit <- function(object, ...) {
  rows <- c("average_degree", "median_degree", "prior_average_degree", "prior_median_degree")
  degrees <- do.call(rbind, lapply(object[rows], as.data.frame))
  rownames(degrees) <- rows
  structure(list(degrees = degrees, hidden = hidden(object), holdout = object$holdout, questions = object$checks,
                 known_population_degrees = as.data.frame(object$known_population_degrees),
                 log_evidence = object$log_evidence, effective_sample_size = object$effective_sample_size,
                 made_with = scale_up_made_with(object)),
            class = "summary.netsize_scaleup_fit")
}

print.summary.netsize_scaleup_fit <- function(x, ...) {
  cat("netsize scale-up posterior:", x$made_with, "\n\n")
  print(x$degrees)
  cat("\n")
  print(x$hidden, row.names = FALSE)
  cat(sprintf("\nlog evidence %.4f, effective sample size %.1f\n", x$log_evidence, x$effective_sample_size))
  invisible(x)
}

as.data.frame.netsize_scaleup_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  data.frame(degree = x$degrees, share = unname(x$shares), row.names = row.names)
}

# The degree distribution's posterior mean shares; each hidden group's size
# with its 90% interval beside the classic estimate.
plot.netsize_scaleup_fit <- function(x, ...) {
  n <- nrow(x$hidden)
  old <- graphics::par(mfrow = c(1, if (n > 0) 2 else 1))
  on.exit(graphics::par(old))
  graphics::plot(x$degrees, x$shares, log = "x", type = "h", lwd = 3, col = "steelblue",
                 xlab = "degree (people known)", ylab = "posterior mean share", main = "Degree distribution", ...)
  graphics::abline(v = x$average_degree$mean, lty = 2)
  if (n > 0) {
    h <- x$hidden
    graphics::plot(h$posterior_mean, seq_len(n), xlim = range(c(h$interval_90_low, h$interval_90_high,
                                                                 h$scale_up_estimate)),
                   ylim = c(0.5, n + 0.5), pch = 19, yaxt = "n", xlab = "size", ylab = "",
                   main = "Hidden groups: mean, 90% interval, classic x")
    graphics::axis(2, at = seq_len(n), labels = h$name, las = 1)
    graphics::segments(h$interval_90_low, seq_len(n), h$interval_90_high, seq_len(n), lwd = 2)
    graphics::points(h$scale_up_estimate, seq_len(n), pch = 4)
  }
  invisible(x)
}

respondents.netsize_scaleup_fit <- function(fit, ...) fit$respondents

hidden.netsize_scaleup_fit <- function(fit, ...) {
  h <- fit$hidden
  data.frame(name = h$name, scale_up_estimate = h$scale_up_estimate, mean = h$posterior_mean,
             median = h$posterior_median, low = h$interval_90_low, high = h$interval_90_high)
}

draws.netsize_scaleup_fit <- function(x, n = 1000, seed = 1, ...) {
  stop(netsize_error("netsize: draws(fit) of a scale-up survey are not kept; respondents(fit) and hidden(fit) give its figures"))
}

print.netsize_scaleup_calibration <- function(x, ...) {
  cat(x$report)
  invisible(x)
}

as.data.frame.netsize_scaleup_calibration <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$quantities
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# Each quantity's 90% coverage against the band a calibrated posterior
# keeps it in.
plot.netsize_scaleup_calibration <- function(x, ...) {
  q <- x$quantities
  n <- nrow(q)
  colours <- c(pass = "grey40", warn = "orange", fail = "firebrick")
  graphics::plot(q$coverage, seq_len(n), xlim = range(c(0, 1, q$band_low, q$band_high)), ylim = c(0.5, n + 0.5),
                 pch = 19, col = colours[q$verdict], yaxt = "n", xlab = "coverage of the 90% intervals", ylab = "",
                 main = sprintf("Calibration: %s", x$verdict), ...)
  graphics::axis(2, at = seq_len(n), labels = q$quantity, las = 1)
  graphics::rect(q$band_low, seq_len(n) - 0.2, q$band_high, seq_len(n) + 0.2, border = NA,
                 col = grDevices::adjustcolor("grey", 0.4))
  graphics::abline(v = 0.9, lty = 2)
  invisible(x)
}
