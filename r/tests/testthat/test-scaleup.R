# Scale-up surveys: a data frame gives the command line's figures for the
# same table written to CSV, to the bit, and what the files would be refused
# for is refused with the command line's line.

answers <- data.frame(person = sprintf("p%02d", 1:10), a = c(4, 8, 2, 5, 10, 3, 6, 4, 1, 7),
                      b = c(12, 20, 6, NA, 25, 9, 14, 12, 4, 18), c = c(2, 3, 1, 2, 6, 1, 3, 2, 0, 4),
                      h = c(1, 0, 0, 2, 1, 0, NA, 1, 0, 1))
known <- c(a = 20000, b = 50000, c = 10000)

# The table and the sizes as the files the command line reads, named as the
# library names them (data, known), in a directory of their own.
files_of <- function(data, known) {
  dir <- tempfile("netsize-scaleup-")
  dir.create(dir)
  utils::write.csv(data, file.path(dir, "data"), row.names = FALSE, na = "NA", quote = FALSE)
  utils::write.csv(data.frame(name = names(known), size = format(unname(known), scientific = FALSE, trim = TRUE)),
                   file.path(dir, "known"), row.names = FALSE, quote = FALSE)
  dir
}

run_in <- function(dir, args) {
  old <- setwd(dir)
  on.exit(setwd(old))
  run_program(args)
}

base_args <- c("--responses", "data", "--known-populations", "known", "--population", "1000000", "--hidden", "h")

test_that("a data frame gives the command line's figures, respondents and hold-out", {
  skip_if_not_installed("jsonlite")
  dir <- files_of(answers, known)
  on.exit(unlink(dir, recursive = TRUE))
  cases <- list(
    list(r = list(candidates = 600, holdout = TRUE), cli = c("--candidates", "600", "--holdout", "--summary")),
    list(r = list(sampler = "prior", candidates = 3000, bins = c(1, 10, 30, 100, 300, 1000, 3000), top_code = 9,
                  seed = 4),
         cli = c("--sampler", "prior", "--candidates", "3000", "--bins", "1,10,30,100,300,1000,3000",
                 "--top-code", "9", "--seed", "4", "--summary")))
  for (case in cases) {
    run <- run_in(dir, c(base_args, case$cli, "--respondents", "r.csv", "--format", "json"))
    expect_equal(run$status, 0)
    expected <- jsonlite::fromJSON(run$stdout, simplifyVector = FALSE)
    fit <- suppressMessages(do.call(ns_estimate, c(list(answers, known = known, population = 1e6, hidden = "h", threads = 2,
                                                       progress = FALSE), case$r)))
    expect_s3_class(fit, "netsize_fit")
    expect_identical(fit$degrees, vapply(expected$degree_distribution, function(d) as.double(d$degree), 0))
    expect_identical(unname(fit$shares), vapply(expected$degree_distribution, function(d) d$share, 0))
    for (quantity in c("average_degree", "median_degree", "prior_average_degree", "prior_median_degree")) {
      want <- expected$summary[[quantity]]
      got <- fit[[quantity]]
      expect_identical(c(got$mean, got$median, got$low, got$high),
                       as.double(c(want$mean, want$median, unlist(want$interval_90))), label = quantity)
    }
    expect_identical(fit$log_evidence, expected$summary$log_evidence)
    h <- hidden(fit)
    want <- expected$hidden_populations[[1]]
    expect_identical(h$name, want$name)
    expect_identical(c(h$scale_up_estimate, h$mean, h$median, h$low, h$high),
                     c(want$scale_up_estimate, want$posterior_mean, want$posterior_median,
                       unlist(want$interval_90)))
    expect_identical(fit$checks$p_value, vapply(expected$questions, function(q) q$predictive_check$p_value, 0))
    # The respondents file prints each figure so that it reads back to its bits.
    written <- utils::read.csv(file.path(dir, "r.csv"), colClasses = c(person = "character"))
    mine <- respondents(fit)
    expect_identical(mine$id, written$person)
    for (column in c("posterior_mean_degree", "interval_90_low", "interval_90_high", "known_population_degree")) {
      expect_identical(mine[[column]], as.double(written[[column]]), label = column)
    }
    if (isTRUE(case$r$holdout)) {
      expect_identical(fit$holdout$posterior_mean, vapply(expected$holdout, function(r) r$posterior_mean, 0))
    }
  }
  expect_output(print(fit), "10 respondents in a population of 1000000, hidden h; degrees 1,10,30")
  expect_output(print(fit), "hidden groups")
  expect_identical(summary(fit)$hidden, hidden(fit))
  expect_identical(as.data.frame(fit)$share, unname(fit$shares))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(fit))
  expect_error(draws(fit), "not kept", class = "netsize_error")
})

test_that("known sizes come as a named vector or a data frame", {
  a <- ns_estimate(answers, known = known, population = 1e6, hidden = "h", candidates = 300, summary = FALSE,
                   progress = FALSE)
  b <- ns_estimate(answers, known = data.frame(name = names(known), size = known), population = 1e6, hidden = "h",
                   candidates = 300, summary = FALSE, progress = FALSE)
  expect_identical(a$shares, b$shares)
  expect_identical(respondents(a)$id[1], "p01")
})

test_that("calibration of a scale-up survey is the command line's report", {
  dir <- files_of(answers, known)
  on.exit(unlink(dir, recursive = TRUE))
  run <- run_in(dir, c("calibrate", "--replicates", "5", base_args, "--candidates", "300"))
  expect_equal(run$status, 0)
  report <- ns_calibrate(answers, known = known, population = 1e6, hidden = "h", replicates = 5, candidates = 300,
                         progress = FALSE)
  expect_identical(sub("\n$", "", report$report), run$stdout)
  expect_identical(as.data.frame(report)$quantity, c("average degree", "size of h"))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_invisible(plot(report))
})

test_that("what the files would be refused for is refused with their line and status", {
  with_c <- function(values) {
    d <- answers
    d$c <- values
    d
  }
  cases <- list(
    list(r = list(known = c(known, d = 300)), cli = character()),
    list(r = list(hidden = "a"), cli = c("--hidden", "a")),
    list(r = list(data = with_c(c(2, 3, 1.5, 2, 6, 1, 3, 2, 0, 4))), cli = character()),
    list(r = list(data = with_c(c("2", "3", "some", "2", "6", "1", "3", "2", "0", "4"))), cli = character()),
    list(r = list(population = 0), cli = c("--population", "0")),
    list(r = list(bins = "5..2:3"), cli = c("--bins", "5..2:3")))
  for (case in cases) {
    args <- utils::modifyList(list(data = answers, known = known, population = 1e6, hidden = "h", candidates = 300,
                                   progress = FALSE), case$r)
    dir <- files_of(args$data, args$known)
    cli <- base_args
    if (length(case$cli) > 0) {
      at <- match(case$cli[1], cli)
      if (is.na(at)) cli <- c(cli, case$cli) else cli[at + 1] <- case$cli[2]
    }
    run <- run_in(dir, c(cli, "--candidates", "300"))
    unlink(dir, recursive = TRUE)
    expect_true(run$status != 0)
    err <- tryCatch(do.call(ns_estimate, args), netsize_error = function(e) e)
    expect_s3_class(err, "netsize_error")
    expect_identical(conditionMessage(err), run$stderr)
    expect_identical(err$status, as.double(run$status))
  }
  expect_error(ns_estimate(answers, known = known, population = 1e6, tolerance = 2), "tolerance is not accepted",
               class = "netsize_error")
})
