fit <- suppressMessages(ns_estimate(candidates = 320, surveys = 1000, weights = "exact", progress = FALSE))

test_that("draws are rows of the table, as often as their weight says", {
  # A table of three candidates, weighed 1, 0 and 3: row 2 is never drawn and
  # row 3 three times as often as row 1.
  small <- fit
  small$bins <- c(10, 20)
  small$table <- list(index = c(4, 9, 11), weight = c(1, 0, 3),
                      masses = matrix(c(0.1, 0.9, 0.5, 0.5, 0.7, 0.3), ncol = 2, byrow = TRUE))
  d <- draws(small, 4000, seed = 3)
  expect_named(d, c("draw", "candidate", "share_10", "share_20"))
  expect_setequal(unique(d$candidate), c(5, 12))
  expect_equal(mean(d$candidate == 12), 0.75, tolerance = 0.05)
  expect_equal(d$share_10[d$candidate == 5][1], 0.1)
  expect_equal(d$share_20[d$candidate == 12][1], 0.3)
  expect_identical(draws(small, 50, seed = 3), d[1:50, ])
})

test_that("draws of a fit follow its weighted shares", {
  d <- draws(fit, 20000, seed = 1)
  expect_equal(nrow(d), 20000)
  expect_equal(unname(colMeans(d[-(1:2)])), unname(fit$shares), tolerance = 0.05)
  expect_error(draws(fit, -1), "n = -1", class = "netsize_error")
})

test_that("the data frame, summary, print and plot show the fit's figures", {
  df <- as.data.frame(fit)
  expect_identical(df$people_known, fit$bins)
  expect_identical(df$share_q95, fit$summary$bins$share_q95)
  s <- summary(fit)
  expect_identical(s$people_known["average (sum of N p)", "posterior_mean"], fit$summary$run$people_known_mean)
  expect_output(print(fit), "prior uniform; weights exact; sampler prior; 320 candidates of 1000 surveys; seed 0")
  expect_output(print(s), "log evidence")
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(fit))
  bare <- ns_estimate(candidates = 320, surveys = 1000, summary = FALSE)
  expect_error(summary(bare), "no summary", class = "netsize_error")
  expect_error(respondents(fit), "is for a scale-up survey", class = "netsize_error")
})
