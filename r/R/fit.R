# What a netsize_fit offers: its table, summary, plot, data frame and draws.

# One line that says how the fit was made.
made_with <- function(x) {
  s <- x$settings
  survey <- x$survey
  from <- if (is.null(survey$respondents)) "counts" else
    sprintf("respondents in %s (%d answered, %d skipped)", survey$respondents$source,
            survey$respondents$answered, survey$respondents$skipped)
  sprintf(paste0("survey %s (%s) within %s; prior %s; weights %s; sampler %s; %s %s of %s surveys; seed %s"),
          paste(survey$counts, collapse = ", "), from, format(s$tolerance), s$prior, s$weights, s$sampler,
          format(x$candidates, scientific = FALSE), if (s$sampler == "smc") "particles" else "candidates",
          format(s$surveys, scientific = FALSE), format(s$seed, scientific = FALSE))
}

print.netsize_fit <- function(x, ...) {
  cat("netsize posterior:", made_with(x), "\n\n")
  shown <- data.frame(people_known = x$bins, share = sprintf("%.1f%%", 100 * x$shares))
  if (!is.null(x$summary)) {
    b <- x$summary$bins
    shown$interval_90 <- sprintf("%.1f%% to %.1f%%", 100 * b$share_q05, 100 * b$share_q95)
    shown$prior_90 <- sprintf("%.1f%% to %.1f%%", 100 * b$prior_share_q05, 100 * b$prior_share_q95)
  }
  print(shown, row.names = FALSE, right = TRUE)
  if (!is.null(x$summary)) {
    r <- x$summary$run
    cat(sprintf("\naverage number of people known: %.1f (90%% interval %.1f to %.1f)\n",
                r$people_known_mean, r$people_known_q05, r$people_known_q95))
    if (nzchar(r$warning)) cat("Warning:", r$warning, "\n")
  }
  invisible(x)
}

no_summary <- function() {
  stop(netsize_error("netsize: this fit has no summary: ns_estimate(..., summary = TRUE) computes one"))
}

summary.netsize_fit <- function(object, ...) {
  if (is.null(object$summary)) no_summary()
  r <- object$summary$run
  people_known <- data.frame(
    row.names = c("average (sum of N p)", "median (first bin to 50%)"),
    posterior_mean = c(r$people_known_mean, r$median_people_known_mean),
    mc_error = c(r$people_known_mcse, NA),
    median = c(r$people_known_q50, r$median_people_known_q50),
    q05 = c(r$people_known_q05, r$median_people_known_q05),
    q95 = c(r$people_known_q95, r$median_people_known_q95),
    prior_mean = c(r$prior_people_known_mean, r$prior_median_people_known_mean),
    prior_q05 = c(r$prior_people_known_q05, r$prior_median_people_known_q05),
    prior_q95 = c(r$prior_people_known_q95, r$prior_median_people_known_q95))
  structure(list(people_known = people_known, bins = object$summary$bins, run = r,
                 log_evidence = object$log_evidence, log_evidence_se = object$log_evidence_se,
                 made_with = made_with(object)),
            class = "summary.netsize_fit")
}

print.summary.netsize_fit <- function(x, digits = 4, ...) {
  cat("netsize posterior:", x$made_with, "\n")
  if (nzchar(x$run$warning)) cat("\nWarning:", x$run$warning, "\n")
  cat("\nPeople known by one person:\n")
  print(x$people_known, digits = digits)
  cat("\nBins (shares from 0 to 1; contraction near 0: the data say little about the bin):\n")
  print(x$bins[c("people_known", "mean_share", "share_q05", "share_q50", "share_q95", "prior_mean_share",
                 "prior_share_q05", "prior_share_q95", "contraction", "share_mcse")],
        digits = digits, row.names = FALSE)
  r <- x$run
  cat(sprintf("\ncandidates %s, with a positive weight %s; acceptance rate %.4g%%; effective sample size %.1f\n",
              format(r$candidates, scientific = FALSE), format(r$positive_candidates, scientific = FALSE),
              100 * r$acceptance_rate, r$effective_sample_size))
  if (!is.na(x$log_evidence)) cat(sprintf("log evidence %.3f +- %.3f\n", x$log_evidence, x$log_evidence_se))
  cat(sprintf("posterior predictive check: p = %.3g\n", r$predictive_p_value))
  invisible(x)
}

as.data.frame.netsize_fit <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- data.frame(people_known = x$bins, mean_share = unname(x$shares))
  if (!is.null(x$summary)) out <- cbind(out, x$summary$bins[setdiff(names(x$summary$bins), names(out))])
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

plot.netsize_fit <- function(x, ...) {
  if (is.null(x$summary)) no_summary()
  b <- x$summary$bins
  r <- x$summary$run
  old <- graphics::par(mfrow = c(1, 2), mar = c(4.5, 4.5, 3, 1))
  on.exit(graphics::par(old))
  # The shares with their 90% intervals, over the prior's 90% band.
  top <- max(c(b$share_q95, b$prior_share_q95), na.rm = TRUE)
  band <- grDevices::adjustcolor("grey50", 0.25)
  # The axes first, then the prior's band behind the posterior's bars.
  centers <- graphics::barplot(100 * x$shares, names.arg = x$bins, ylim = c(0, 100 * top * 1.3),
                               col = NA, border = NA, xlab = "people known", ylab = "share of persons (%)",
                               main = "Posterior shares and 90% intervals", ...)
  half <- 0.5
  graphics::rect(centers - half, 100 * b$prior_share_q05, centers + half, 100 * b$prior_share_q95,
                 col = band, border = NA)
  graphics::barplot(100 * x$shares, col = grDevices::adjustcolor("steelblue", 0.85), border = NA, add = TRUE,
                    axes = FALSE, names.arg = rep("", length(x$shares)), space = 0.2)
  graphics::arrows(centers, 100 * b$share_q05, centers, 100 * b$share_q95, angle = 90, code = 3, length = 0.04)
  graphics::legend("topright", bty = "n", fill = c("steelblue", band),
                   border = NA, legend = c("posterior mean, 90% interval", "prior 90% band"))
  # The average number of people known, posterior against prior.
  lo <- c(r$people_known_q05, r$prior_people_known_q05)
  hi <- c(r$people_known_q95, r$prior_people_known_q95)
  mid <- c(r$people_known_mean, r$prior_people_known_mean)
  graphics::plot(mid, 1:2, xlim = range(c(lo, hi)), ylim = c(0.5, 2.5), pch = 19, yaxt = "n",
                 xlab = "average number of people known", ylab = "", main = "Average degree: mean and 90% interval")
  graphics::axis(2, at = 1:2, labels = c("posterior", "prior"), las = 1)
  graphics::segments(lo, 1:2, hi, 1:2, lwd = 2)
  invisible(x)
}

draws <- function(x, ...) UseMethod("draws")

draws.netsize_fit <- function(x, n = 1000, seed = 1, ...) {
  if (is.null(x$table)) {
    stop(netsize_error("netsize: this fit keeps no table to draw from (the fits of a tolerance range keep none)"))
  }
  n <- nonnegative_whole_number(n, "n")
  seed <- nonnegative_whole_number(seed, "seed")
  d <- draws_(x$table, n, seed)
  if (!is.null(d$error)) stop(netsize_error(d$error, d$status))
  out <- data.frame(draw = seq_len(nrow(d$masses)), candidate = x$table$index[d$row] + 1)
  masses <- as.data.frame(d$masses)
  names(masses) <- paste0("share_", x$bins)
  cbind(out, masses)
}

respondents <- function(fit, ...) UseMethod("respondents")

hidden <- function(fit, ...) UseMethod("hidden")

scale_up_only <- function(what) {
  stop(netsize_error(paste0("netsize: ", what, "(fit) is for a scale-up survey (ns_estimate with known, ",
                            "population and hidden); this fit is of a single question's counts")))
}

respondents.netsize_fit <- function(fit, ...) scale_up_only("respondents")

hidden.netsize_fit <- function(fit, ...) scale_up_only("hidden")

# A tolerance range: the shares side by side, a column per tolerance.
print.netsize_tolerances <- function(x, ...) {
  first <- x$fits[[1]]
  cat("netsize posteriors of a tolerance range:", sub(" within [0-9]+;", ";", made_with(first)), "\n\n")
  shares <- sapply(x$fits, function(f) sprintf("%.1f%%", 100 * f$shares))
  shown <- data.frame(people_known = first$bins, shares, check.names = FALSE)
  names(shown)[-1] <- paste("tolerance", x$tolerances)
  print(shown, row.names = FALSE, right = TRUE)
  invisible(x)
}

as.data.frame.netsize_tolerances <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- do.call(rbind, lapply(seq_along(x$fits), function(i) {
    cbind(tolerance = x$tolerances[i], as.data.frame(x$fits[[i]]))
  }))
  rownames(out) <- row.names
  out
}
